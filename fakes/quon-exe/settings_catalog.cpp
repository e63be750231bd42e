/*
 * Keeps the starting settings as one JSON text compiled into the program and turns it into a JSON
 * value on request. The text sits in an unnamed namespace, so other code reaches it through
 * default_settings, which returns the parsed result by value. No parsed copy is kept: two calls
 * give two independent values, and a change to one reaches neither the other nor the text. The
 * compiler sees just a string, so a slip in the JSON shows up at run time, as a parse error thrown
 * by the call. Several sections refer to each other by key and have to be edited together.
 */
#include "settings_catalog.hpp"

namespace fake_cli {

namespace {

// The sections refer to each other by plain strings that nothing here checks. Steps in
// sequenceTemplates are keys of builtinTemplates and may repeat: aggressive-7step uses
// b2b-followup as steps 2 and 5. The $ names in subjects and bodies are those listed under
// variables. In adaptation, advantages:0 goes by position in business.advantages, so reordering
// that list breaks the match, while product_line: is followed by a product_line_id. The second
// advantage has a translation but no adaptation entry. In this raw string \n stays two characters
// for the JSON parser to decode; a real line break inside a JSON string would not parse.
constexpr const char* kDefaults = R"json({
  "llmCatalog": {
    "providers": ["deepseek", "minimax", "kimi", "glm", "xiaomi"],
    "plans": ["payg", "token", "coding"],
    "models": {
      "deepseek": {"payg": ["deepseek-chat", "deepseek-reasoner"], "token": ["deepseek-chat"], "coding": ["deepseek-coder"]},
      "minimax": {"payg": ["MiniMax-M2", "MiniMax-Text-01"], "token": ["MiniMax-M2"], "coding": ["MiniMax-M2"]},
      "kimi": {"payg": ["kimi-k2", "moonshot-v1-32k"], "token": ["kimi-k2"], "coding": ["kimi-k2"]},
      "glm": {"payg": ["glm-4.6", "glm-4-air"], "token": ["glm-4.6"], "coding": ["glm-4.6"]},
      "xiaomi": {"payg": ["mimo-7b"], "token": ["mimo-7b"], "coding": ["mimo-7b"]}
    },
    "baseUrls": {
      "deepseek": "https://api.deepseek.com/v1",
      "minimax": "https://api.minimax.chat/v1",
      "kimi": "https://api.moonshot.cn/v1",
      "glm": "https://open.bigmodel.cn/api/paas/v4",
      "xiaomi": "https://api.mimo.xiaomi.com/v1"
    }
  },
  "llm": {
    "local": {"provider": "deepseek", "plan": "payg", "model": "deepseek-chat", "api_key_masked": "sk-****7c1e", "base_url": "https://api.deepseek.com/v1"},
    "platform": {"provider": "deepseek", "plan": "payg", "model": "deepseek-chat", "api_key_masked": "sk-****7c1e"}
  },
  "accountKeyMasked": "qk_live_****9a2f",
  "mail": {"sender_address": "", "domains": ["mail.haishu-precision.com"], "domain_ready": true},
  "business": {
    "company_name_zh": "宁波海曙精工机械有限公司",
    "company_name_en": "Ningbo Haishu Precision Machinery Co., Ltd.",
    "brand_short": "海曙精工",
    "business_description": "专业生产数控车床与立式加工中心，出口东南亚二十余年。",
    "advantages": ["交付周期短", "提供本地化售后培训"],
    "product_lines": [
      {"product_line_id": "6f1c2a9e-3b4d-4e8f-9a01-2c3d4e5f6a7b", "name": "数控车床", "models": ["HS-460", "HS-630"], "hs_code": "845811"}
    ],
    "target_regions": ["越南", "泰国"],
    "target_customer_types": ["distributor", "importer"]
  },
  "businessLegacy": null,
  "regions": ["越南", "泰国", "马来西亚", "印度尼西亚", "菲律宾", "新加坡", "印度", "阿联酋", "土耳其", "墨西哥", "巴西"],
  "customerTypes": [
    {"value": "distributor", "label": "经销商", "group": "buyer"},
    {"value": "importer", "label": "进口商", "group": "buyer"},
    {"value": "wholesaler", "label": "批发商", "group": "buyer"},
    {"value": "end_user", "label": "终端用户", "group": "buyer"},
    {"value": "machine_shop", "label": "机加工厂", "group": "buyer"},
    {"value": "retailer", "label": "零售商", "group": "buyer"},
    {"value": "system_integrator", "label": "系统集成商", "group": "buyer"},
    {"value": "manufacturer", "label": "同行制造商", "group": "seller"},
    {"value": "oem_manufacturer", "label": "代工制造商", "group": "seller"},
    {"value": "competitor", "label": "竞争对手", "group": "seller"},
    {"value": "supplier", "label": "供应商", "group": "seller"},
    {"value": "service_provider", "label": "服务提供商", "group": "other"}
  ],
  "builtinTemplates": {
    "b2b-intro": {"subject": "$product for $company", "body": "Hi $first_name,\n\nI am writing from $my_company, where we build $product for distributors across your market.\n\n$advantage\n\nWould a short catalogue be useful?\n\nBest regards"},
    "b2b-followup": {"subject": "Quick follow-up", "body": "Hi $first_name,\n\nFollowing up on my note about $product. Happy to send prices and lead times for $company.\n\nBest regards"},
    "b2b-question": {"subject": "Quick question", "body": "Hi $first_name,\n\nWho at $company looks after sourcing of $product? I would be glad to talk to the right person.\n\nThanks"},
    "b2b-value": {"subject": "Why $brand", "body": "Hi $first_name,\n\n$advantage That is why buyers in your region keep ordering $product from $my_company.\n\nBest regards"},
    "b2b-breakup-soft": {"subject": "Closing the loop", "body": "Hi $first_name,\n\nI will stop writing for now. If $product becomes relevant for $company, just reply to this mail.\n\nBest regards"},
    "b2b-breakup": {"subject": "Last note", "body": "Hi $first_name,\n\nThis is my last note about $product. Wishing $company a good season.\n\nBest regards"}
  },
  "sequenceTemplates": {
    "standard-4step": ["b2b-intro", "b2b-followup", "b2b-value", "b2b-breakup-soft"],
    "aggressive-7step": ["b2b-intro", "b2b-followup", "b2b-question", "b2b-value", "b2b-followup", "b2b-breakup-soft", "b2b-breakup"]
  },
  "userTemplates": {},
  "overrides": {},
  "variables": [
    {"name": "company", "description": "收件公司名"},
    {"name": "first_name", "description": "收件人名"},
    {"name": "product", "description": "本次产品线名称（英文版本）"},
    {"name": "my_company", "description": "本公司英文全称"},
    {"name": "brand", "description": "品牌简称（英文版本）"},
    {"name": "advantage", "description": "当前轮换到的竞争优势（英文版本）"}
  ],
  "translations": {
    "海曙精工": "Haishu Precision",
    "专业生产数控车床与立式加工中心，出口东南亚二十余年。": "We build CNC lathes and vertical machining centres and have exported to Southeast Asia for over twenty years.",
    "交付周期短": "Short lead times.",
    "提供本地化售后培训": "On-site after-sales training in your language.",
    "数控车床": "CNC lathes",
    "立式加工中心": "Vertical machining centres"
  },
  "adaptation": {
    "brand_short": {"confirmed_text": "Haishu Precision"},
    "business_description": {"confirmed_text": "We build CNC lathes and vertical machining centres and have exported to Southeast Asia for over twenty years."},
    "advantages:0": {"confirmed_text": "Short lead times."},
    "product_line:6f1c2a9e-3b4d-4e8f-9a01-2c3d4e5f6a7b": {"confirmed_text": "CNC lathes"}
  },
  "skills": [
    {"id": "lead-discovery", "enabled": true, "synced": true, "description": "按产品与市场发现潜在客户"},
    {"id": "background-check", "enabled": true, "synced": true, "description": "对线索公司做背景核查并出报告"},
    {"id": "contact-mining", "enabled": true, "synced": false, "description": "挖掘采购决策人联系方式"},
    {"id": "mail-outreach", "enabled": false, "synced": false, "description": "按跟进序列发送开发信"},
    {"id": "market-brief", "enabled": false, "synced": true, "description": ""}
  ],
  "tier": "pro",
  "cronJobs": [
    {"job_id": "cj_7d21", "name": "quon-watchdog-leads", "schedule": "every 30m", "deliver": "local", "status": "active", "managed": true},
    {"job_id": "cj_7d22", "name": "quon-watchdog-mail", "schedule": "every 2h", "deliver": "telegram,local", "status": "active", "managed": true},
    {"job_id": "cj_1a09", "name": "weekly-sales-report", "schedule": "0 9 * * 1", "deliver": "telegram", "status": "paused", "managed": false}
  ]
})json";

}  // namespace

// Malformed text throws here instead of giving a partial value, and the whole text is parsed again
// on each call. ordered_json keeps the keys as written, where plain json would sort them:
// llmCatalog comes first, while sorted order would begin with accountKeyMasked. Code that walks
// builtinTemplates therefore meets b2b-intro first, not b2b-breakup. businessLegacy is present but
// null, so contains gives true for it and is_null has to tell that it holds nothing. userTemplates
// and overrides start as empty objects, not null, so looking up a key in them finds nothing
// without a type error.
nlohmann::ordered_json default_settings() { return nlohmann::ordered_json::parse(kDefaults); }

}  // namespace fake_cli
