// The agent gateway's default world: stored chat sessions over the last weeks, scheduled jobs with
// their runs, the skill catalogue and scripted turns for every kind of reply and request the agent
// makes. Times are relative to the moment the fake starts, so "今天" stays today. With the data
// service's generated workspace, the cards name its real tasks and companies.
import { taskRow } from './workspace/areas/tasks.mjs'
import { taskLeadsArea } from './workspace/areas/taskLeads.mjs'

const DAY = 86_400

// Companies and tasks the agent talks about; they match the fake data service's workspace.
export const WORLD_TASKS = {
  vietnam: 'task_7f3a21',
  thailand: 'task_5c9e04',
  malaysia: 'task_2b8d17',
}
export const WORLD_COMPANIES = {
  minhPhat: { id: 'co_vn_0001', name: 'Công ty TNHH Cơ Khí Minh Phát', city: '越南 · 胡志明市' },
  hanoiTools: { id: 'co_vn_0002', name: 'Hanoi Machine Tools JSC', city: '越南 · 河内' },
  saigonPrecision: { id: 'co_vn_0003', name: 'Saigon Precision Engineering Co., Ltd.', city: '越南 · 平阳省' },
  danangMech: { id: 'co_vn_0004', name: 'Đà Nẵng Mechanical Supply', city: '越南 · 岘港' },
  haiphongCnc: { id: 'co_vn_0005', name: 'Hai Phong CNC Trading', city: '越南 · 海防' },
}

export const LONG_MARKDOWN = `## 越南数控车床市场简报

越南的机床进口在过去三年保持增长，**数控车床**是其中增速最快的品类之一。下面按你关心的几个问题整理。

### 1. 市场规模与增长

- 2025 年机床进口额约 *18.6 亿美元*，其中车削类约占 27%
- 年复合增长率（CAGR）约 8.4%，主要来自胡志明市与平阳省的零部件加工厂
- 日系与台系品牌仍占高端份额，中国品牌在 **30 万元以下** 区间增长明显

### 2. 重点经销商

| 公司 | 城市 | 代理品牌 | 评分 |
| --- | --- | --- | --- |
| Công ty TNHH Cơ Khí Minh Phát | 胡志明市 | 日系 / 台系 | 86 |
| Hanoi Machine Tools JSC | 河内 | 欧系 | 71 |
| Saigon Precision Engineering | 平阳省 | 台系 | 68 |

### 3. 建议的开发信切入点

1. 交期：现货机型 30 天内到港
2. 本地服务：与胡志明市的维修团队合作
3. 价格：同规格比日系低 25%–35%

> 注意：越南 2026 年起对进口二手机床的年限要求更严，新机不受影响。

查询命令示例：

\`\`\`bash
quon leads list --market VN --tier A --json
\`\`\`

原始数据来源见 [越南海关统计](https://www.customs.gov.vn/) 与行业协会年报。文本里的 <b>HTML 标签</b> 只作为文字显示。

![远程图片不会加载](https://example.com/chart.png)

如需我直接为 A 级线索起草开发信，请告诉我产品线。`

export function markdownReply(text, deltas = 60, delayMs = 30) {
  return [{ stream: { text, deltas, delayMs } }, { type: 'message.complete', payload: {} }]
}

function period(now) {
  const day = (offset) => new Date((now + offset * DAY) * 1000).toISOString().slice(0, 10)
  return { start: day(-6), end: day(0) }
}

/** The cards that name tasks and companies, from the workspace the data service serves. */
function workspaceCards(ws, generated_at) {
  const newest = [...ws.tasks].sort((a, b) => Date.parse(b.created_at) - Date.parse(a.created_at))
  const tasks = newest.slice(0, 6).map((t) => {
    const row = taskRow(t)
    return {
      task_id: row.task_id,
      product: row.product,
      market: row.market,
      status: row.status,
      created_at: row.created_at,
      lead_count: row.lead_count,
      task_type: row.task_type,
      search_context: row.search_context,
      company_id: row.company_id,
    }
  })
  const discover = newest
    .filter((t) => t.task_type === 'discover' && t.status === 'completed')
    .sort((a, b) => b.lead_count - a.lead_count)[0]
  if (!discover) return null
  const query = new URLSearchParams('sort=composite_score&order=desc&limit=20')
  const leads = taskLeadsArea.views.task_leads.answer(ws, { query, params: { id: discover.task_id } })
  const mailable = ws.companies.filter((c) => c.emails.length > 0 && c.composite_score !== null).slice(0, 3)
  return {
    taskId: discover.task_id,
    leads_history: { type: 'leads_history', generated_at, data: { tasks, total: ws.tasks.length } },
    task_leads: { type: 'task_leads', generated_at, data: leads },
    report_preview: {
      type: 'report_preview',
      generated_at,
      data: {
        format: 'csv',
        columns: ['公司', '国家', '等级', '评分'],
        rows: leads.leads
          .slice(0, 5)
          .map((l) => [l.company_name, l.country_city, l.tier, String(l.composite_score ?? '')]),
        count: Math.min(5, leads.leads.length),
      },
    },
    sequence_review: {
      type: 'sequence_review',
      generated_at,
      data: {
        sequence: 'aggressive-7step',
        leads: mailable.map((c) => ({
          task_id: c.task_id,
          company_name: c.company_name,
          email: c.emails[0],
          tier: c.tier,
          composite_score: c.composite_score,
          product_line_id: c.product_line_id,
          product_line_name: c.product,
        })),
        previews: mailable.slice(0, 1).map((c) => ({
          to: c.emails[0],
          subject: `${c.product} with 30-day delivery`,
          text: `Dear purchasing team of ${c.company_name},\n\nWe build ${c.product} in Ningbo...\n\nBest regards,\nZhang Wei`,
          product_line_id: c.product_line_id,
          product_line_name: c.product,
        })),
      },
    },
  }
}

/** Card payloads as `quon embed` prints them. */
export function embedPayloads(now, ws = null) {
  const generated_at = new Date(now * 1000).toISOString()
  const fromWorkspace = ws ? workspaceCards(ws, generated_at) : null
  return { ...staticPayloads(now, generated_at), ...(fromWorkspace ?? {}) }
}

function staticPayloads(now, generated_at) {
  const c = WORLD_COMPANIES
  return {
    weekly_overview: {
      type: 'weekly_overview',
      generated_at,
      data: {
        period: period(now),
        leads: { grade_a: 6, grade_b: 14, grade_c: 9, total_new: 31 },
        email: { sent: 86, replied: 6, reply_rate: 0.0698, bounced: 2, bounce_rate: 0.0233 },
        domain_health: { healthy: 2, warning: 1, critical: 0 },
      },
    },
    score_grid: {
      type: 'score_grid',
      generated_at,
      data: {
        period: period(now),
        grades: ['A', 'B', 'C', 'D'],
        intents: ['high', 'medium', 'low'],
        cells: { A_high: 4, A_medium: 2, B_high: 3, B_medium: 7, B_low: 4, C_medium: 5, C_low: 4, D_low: 2 },
        total: 31,
      },
    },
    leads_history: {
      type: 'leads_history',
      generated_at,
      data: {
        tasks: [
          {
            task_id: WORLD_TASKS.vietnam,
            product: '数控车床',
            market: '越南',
            status: 'running',
            created_at: new Date((now - 2 * 3600) * 1000).toISOString(),
            lead_count: 18,
            task_type: 'discover',
            search_context: {
              product: 'CNC lathe',
              markets: [{ name: 'Vietnam', iso2: 'VN' }],
              customer_types: ['distributor', 'machine_shop'],
            },
          },
          {
            task_id: WORLD_TASKS.thailand,
            product: '立式加工中心',
            market: '泰国',
            status: 'completed',
            created_at: new Date((now - DAY) * 1000).toISOString(),
            lead_count: 1,
            task_type: 'profiling',
            search_context: null,
          },
          {
            task_id: WORLD_TASKS.malaysia,
            product: '数控车床',
            market: '马来西亚',
            status: 'paused',
            created_at: new Date((now - 2 * DAY) * 1000).toISOString(),
            lead_count: 0,
            task_type: 'discover',
          },
        ],
        total: 3,
      },
    },
    email_status: {
      type: 'email_status',
      generated_at,
      data: {
        period: period(now),
        domains: [
          { domain: 'haishu-cnc.cn', sent: 64, delivery_rate: 0.984, bounce_rate: 0.016, suppressed: 1 },
          { domain: 'mail.haishu-cnc.com', sent: 22, delivery_rate: 0.955, bounce_rate: 0.045, suppressed: 0 },
        ],
        sequences: [
          { id: 'standard-4step', name: '标准四步', enrolled: 24, sent: 61, pending: 35 },
          { id: 'aggressive-7step', name: '深度跟进', enrolled: 6, sent: 25, pending: 17 },
        ],
      },
    },
    domain_health: {
      type: 'domain_health',
      generated_at,
      data: {
        domains: [
          {
            domain: 'haishu-cnc.cn',
            is_paused: false,
            warmup_status: 'warmed',
            spf: true,
            dkim: true,
            dmarc: true,
            delivery_rate: 0.984,
            sent: 64,
          },
          {
            domain: 'mail.haishu-cnc.com',
            is_paused: true,
            warmup_status: 'warming',
            spf: true,
            dkim: false,
            dmarc: false,
            delivery_rate: 0.955,
            sent: 22,
          },
        ],
      },
    },
    attention_list: {
      type: 'attention_list',
      generated_at,
      data: {
        items: [
          {
            kind: 'bounce_spike',
            severity: 'critical',
            title: 'mail.haishu-cnc.com 退信率升高',
            detail: '过去 24 小时退信 4.5%，已自动暂停该域名发信',
            action: '检查 DKIM 配置',
          },
          {
            kind: 'quota_warning',
            severity: 'warning',
            title: 'credits 余额不足 200',
            detail: '按当前速度约 5 天后用完',
            action: '联系商务充值',
          },
          {
            kind: 'aborted_sequence',
            severity: 'info',
            title: '1 个序列因对方退订终止',
            detail: 'Hanoi Machine Tools JSC 回复了退订',
            action: '在邮件视图查看',
          },
        ],
      },
    },
    report_preview: {
      type: 'report_preview',
      generated_at,
      data: {
        format: 'csv',
        columns: ['公司', '国家', '等级', '评分'],
        rows: [
          [c.minhPhat.name, '越南', 'A', '86'],
          [c.hanoiTools.name, '越南', 'B', '71'],
          [c.saigonPrecision.name, '越南', 'B', '68'],
        ],
        count: 3,
      },
    },
    task_leads: {
      type: 'task_leads',
      generated_at,
      data: {
        leads: [
          {
            company_id: c.minhPhat.id,
            company_name: c.minhPhat.name,
            tier: 'A',
            composite_score: 86,
            country_city: c.minhPhat.city,
          },
          {
            company_id: c.hanoiTools.id,
            company_name: c.hanoiTools.name,
            tier: 'B',
            composite_score: 71,
            country_city: c.hanoiTools.city,
          },
          {
            company_id: c.saigonPrecision.id,
            company_name: c.saigonPrecision.name,
            tier: 'B',
            composite_score: 68,
            country_city: c.saigonPrecision.city,
          },
          {
            company_id: c.danangMech.id,
            company_name: c.danangMech.name,
            tier: 'C',
            composite_score: null,
            country_city: '',
            ignore_reason: 'duplicate',
          },
        ],
        total: 4,
        total_leads: 18,
        produced_count: 18,
        tier_distribution: { A: 1, B: 2, C: 1, D: 0 },
        status: 'running',
        created_at: new Date((now - 2 * 3600) * 1000).toISOString(),
        completed_at: null,
        error_step: null,
        error_message: null,
        failure_kind: null,
        market_intel: null,
      },
    },
    sequence_review: {
      type: 'sequence_review',
      generated_at,
      data: {
        sequence: 'aggressive-7step',
        leads: [
          {
            task_id: WORLD_TASKS.vietnam,
            company_name: c.minhPhat.name,
            email: 'an.nguyen@minhphat-cnc.vn',
            tier: 'A',
            composite_score: 86,
            product_line_id: 'pl_cnc_lathe',
            product_line_name: '数控车床',
          },
        ],
        previews: [
          {
            to: 'an.nguyen@minhphat-cnc.vn',
            subject: 'CNC lathes with 30-day delivery to Ho Chi Minh City',
            text: 'Dear Mr. An,\n\nWe build CNC lathes in Ningbo and ship to Vietnam within 30 days...\n\nBest regards,\nZhang Wei',
            product_line_id: 'pl_cnc_lathe',
            product_line_name: '数控车床',
          },
        ],
      },
    },
    leads_list: { type: 'leads_list', generated_at, data: { leads: [], total: 0 } },
  }
}

/** A turn that draws one card: the agent runs `quon embed`, then says a line about it. */
function cardTurn(match, payload, line, taskId = null) {
  const command = `quon embed ${payload.type}${taskId ? ` --task-id ${taskId}` : ''} --json`
  return {
    match,
    steps: [
      { type: 'tool.start', payload: { name: 'terminal', args: { command } } },
      {
        type: 'tool.complete',
        delayMs: 120,
        payload: {
          name: 'terminal',
          args: { command },
          result: JSON.stringify({ output: JSON.stringify(payload), exit_code: 0 }),
        },
      },
      { stream: { text: line, deltas: 8, delayMs: 40 } },
      { type: 'message.complete', payload: {} },
    ],
  }
}

export function worldTurns(now, ws = null) {
  const cards = embedPayloads(now, ws)
  return [
    cardTurn('今日概览', cards.weekly_overview, '这是本周到今天为止的概览：新增线索 31 条，其中 A 级 6 条。'),
    cardTurn('ICP 评分', cards.score_grid, '评分矩阵如上，B 级中等意向的线索最多，建议优先跟进。'),
    cardTurn('拓客任务', cards.leads_history, '最近的拓客任务如上，越南数控车床任务仍在运行。'),
    cardTurn('邮件发送状态', cards.email_status, '本周共发出 86 封，送达率保持在 95% 以上。'),
    cardTurn('域名健康', cards.domain_health, 'mail.haishu-cnc.com 的 DKIM 未通过，已暂停发信。'),
    cardTurn('最近的报告', cards.report_preview, '这是最近一份线索报告的前 3 行。'),
    cardTurn('需要注意', cards.attention_list, '有三件事需要你注意。'),
    cardTurn(
      '线索明细',
      cards.task_leads,
      '这个任务目前的线索如上，点公司名可以查看详情。',
      cards.taskId ?? WORLD_TASKS.vietnam,
    ),
    cardTurn('入列审阅', cards.sequence_review, '这是准备入列的线索与样例邮件，确认后我再执行。'),
    {
      match: '清理导出',
      steps: [
        {
          type: 'tool.start',
          payload: {
            name: 'terminal',
            args: {
              command:
                'curl -H "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXRva2Vu.x1" https://api.haishu-cnc.cn/export && rm -rf ./exports/2026-11',
            },
          },
        },
        {
          type: 'approval.request',
          delayMs: 200,
          payload: {
            request_id: 'appr-export-cleanup',
            command:
              'curl -H "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXRva2Vu.x1" https://api.haishu-cnc.cn/export && rm -rf ./exports/2026-11',
            pattern_key: 'rm -rf',
            description: '删除上月导出的 CSV 文件',
          },
        },
        {
          waitFor: 'approval',
          request_id: 'appr-export-cleanup',
          onDeny: [
            { type: 'tool.complete', payload: { name: 'terminal', result: 'denied' } },
            { stream: { text: '好的，已取消清理操作，文件保持不变。', deltas: 6, delayMs: 40 } },
            { type: 'message.complete', payload: {} },
          ],
        },
        { type: 'tool.progress', delayMs: 300, payload: {} },
        { type: 'tool.complete', delayMs: 300, payload: { name: 'terminal', result: 'removed 14 files' } },
        { stream: { text: '已删除 `./exports/2026-11` 下的 14 个文件。', deltas: 6, delayMs: 40 } },
        { type: 'message.complete', payload: {} },
      ],
    },
    {
      match: '发送测试邮件',
      steps: [
        {
          type: 'tool.start',
          payload: { name: 'terminal', args: { command: 'quon mail send --test --to zhang.wei@haishu-cnc.cn' } },
        },
        {
          serverRequest: {
            method: 'approval',
            params: {
              request_id: 'appr-test-mail',
              command: 'quon mail send --test --to zhang.wei@haishu-cnc.cn --api-key sk-live4f9a8b7c6d5e4f3a2b1c',
              pattern_key: 'mail send',
              description: '向自己的邮箱发送一封测试邮件',
            },
          },
          onDeny: [
            { type: 'tool.complete', payload: { name: 'terminal', result: 'denied' } },
            { stream: { text: '已取消发送。', deltas: 2, delayMs: 40 } },
            { type: 'message.complete', payload: {} },
          ],
        },
        { type: 'tool.complete', delayMs: 300, payload: { name: 'terminal', result: 'sent' } },
        { stream: { text: '测试邮件已发送到 zhang.wei@haishu-cnc.cn，请查收。', deltas: 6, delayMs: 40 } },
        { type: 'message.complete', payload: {} },
      ],
    },
    {
      match: '起草开发信',
      steps: [
        {
          serverRequest: {
            method: 'clarify',
            params: {
              questions: [
                {
                  qid: 'q_product',
                  question: '这封开发信介绍哪条产品线？',
                  choices: ['数控车床 (Recommended)', '立式加工中心', '全部产品线'],
                },
                {
                  qid: 'q_tone',
                  question: '语气偏好？\n开发信的第一句会按这个语气写。',
                  choices: ['正式', '简洁直接'],
                },
                { qid: 'q_points', question: '还有什么一定要提到的卖点？', choices: [] },
              ],
            },
          },
        },
        { stream: { text: '开发信草稿已按你的选择生成，并保存为模板「越南经销商首轮」。', deltas: 10, delayMs: 40 } },
        { type: 'message.complete', payload: {} },
      ],
    },
    {
      match: '优先哪个市场',
      steps: [
        {
          type: 'clarify.request',
          payload: {
            request_id: 'clar-market',
            question: '请确认\n下一轮拓客优先哪个市场？',
            choices: ['越南 (Recommended)  ', '泰国', '马来西亚'],
          },
        },
        { waitFor: 'clarify', request_id: 'clar-market' },
        { stream: { text: '好的，已记下优先市场。', deltas: 4, delayMs: 40 } },
        { type: 'message.complete', payload: {} },
      ],
    },
    {
      match: '安装字体',
      steps: [
        { type: 'tool.start', payload: { name: 'terminal', args: { command: 'sudo apt-get install fonts-noto-cjk' } } },
        { serverRequest: { method: 'sudo', params: {} } },
        { type: 'tool.complete', delayMs: 200, payload: { name: 'terminal', result: 'installed' } },
        { stream: { text: '字体已安装。', deltas: 3, delayMs: 40 } },
        { type: 'message.complete', payload: {} },
      ],
    },
    {
      match: '重启数据服务',
      steps: [
        { type: 'tool.start', payload: { name: 'terminal', args: { command: 'sudo systemctl restart quon-data' } } },
        { type: 'sudo.request', payload: { request_id: 'sudo-restart-data' } },
        { waitFor: 'sudo', request_id: 'sudo-restart-data' },
        { type: 'tool.complete', delayMs: 200, payload: { name: 'terminal', result: 'restarted' } },
        { stream: { text: '数据服务已重启。', deltas: 3, delayMs: 40 } },
        { type: 'message.complete', payload: {} },
      ],
    },
    {
      match: '配置发信密钥',
      steps: [
        {
          type: 'secret.request',
          payload: {
            request_id: 'secret-mail-key',
            prompt: '请输入发信服务的 API Key',
            env_var: 'MAIL_PROVIDER_API_KEY',
            metadata: { provider: 'mail' },
          },
        },
        { waitFor: 'secret', request_id: 'secret-mail-key' },
        { stream: { text: '已保存到 MAIL_PROVIDER_API_KEY。', deltas: 4, delayMs: 40 } },
        { type: 'message.complete', payload: {} },
      ],
    },
    {
      match: '配置企业查询',
      steps: [
        {
          serverRequest: {
            method: 'secret',
            params: {
              prompt: '请输入企业信息查询服务的 API Key',
              env_var: 'COMPANY_LOOKUP_API_KEY',
              metadata: { provider: 'company-lookup', docs: 'https://example.com/keys' },
            },
          },
        },
        { stream: { text: '已保存到 COMPANY_LOOKUP_API_KEY，之后的背调会自动使用。', deltas: 6, delayMs: 40 } },
        { type: 'message.complete', payload: {} },
      ],
    },
    {
      // Three approvals at once: two asked by events, one as a server request the turn waits on first.
      match: '整理展会名单',
      steps: [
        { type: 'tool.start', payload: { name: 'terminal', args: { command: 'quon leads import ./expo-buyers.csv' } } },
        {
          type: 'approval.request',
          payload: {
            request_id: 'appr-batch-import',
            command: 'quon leads import ./expo-buyers.csv',
            pattern_key: 'leads import',
            description: '导入展会买家名单（132 家）',
          },
        },
        {
          type: 'approval.request',
          payload: {
            request_id: 'appr-batch-merge',
            command: 'quon leads merge --duplicates ./expo-buyers.csv',
            pattern_key: 'leads merge',
            description: '合并名单中的 4 家重复公司',
          },
        },
        {
          serverRequest: {
            method: 'approval',
            params: {
              request_id: 'appr-batch-tag',
              command: 'quon leads tag --source "吉隆坡五金展" ./expo-buyers.csv',
              pattern_key: 'leads tag',
              description: '给导入的公司加上来源标记',
            },
          },
        },
        { waitFor: 'approval', request_id: 'appr-batch-import' },
        { waitFor: 'approval', request_id: 'appr-batch-merge' },
        { type: 'tool.complete', delayMs: 200, payload: { name: 'terminal', result: 'imported 128' } },
        { stream: { text: '展会名单已整理：导入 128 家，合并 4 家重复，均已标记来源。', deltas: 6, delayMs: 40 } },
        { type: 'message.complete', payload: {} },
      ],
    },
    {
      match: '全量扫描',
      steps: [
        { type: 'tool.start', payload: { name: 'terminal', args: { command: 'quon leads rescan --all' } } },
        { sleepMs: 17_000 },
        { type: 'tool.progress', payload: {} },
        { type: 'tool.complete', delayMs: 500, payload: { name: 'terminal', result: 'rescanned 412 leads' } },
        { stream: { text: '全量扫描完成，共 412 条线索。', deltas: 4, delayMs: 40 } },
        { type: 'message.complete', payload: {} },
      ],
    },
    {
      match: '断线测试',
      steps: [
        { stream: { text: '我先整理一下越南经销商的名单，稍等片刻，马上就好……', deltas: 12, delayMs: 60 } },
        { drop: true },
      ],
    },
    { match: '市场简报', steps: markdownReply(LONG_MARKDOWN, 80, 25) },
  ]
}

export const WORLD_DEFAULT_TURN = [
  {
    stream: {
      text: '收到。我会基于你的工作区数据回答：\n\n- 线索与任务在 **工作台** 查看\n- 需要图表时可以说「今日概览」',
      deltas: 10,
      delayMs: 40,
    },
  },
  { type: 'message.complete', payload: {} },
]

export const WORLD_CATALOG = {
  pairs: [
    ['/lead-brief', '生成一家公司的线索简报'],
    ['/cold-mail', '按产品线起草开发信'],
    ['/market-scan', '扫描一个市场的经销商'],
    ['/help', '列出可用命令'],
  ],
  skills: { '/lead-brief': {}, '/cold-mail': {}, '/market-scan': {} },
}

/** What a skill expands into, as the gateway stores it. */
export function expandSkill(name, instruction) {
  const bundle = `[IMPORTANT: The user has invoked the "/${name}" skill. The full skill content is loaded below.]\n\n# ${name}\n\nFollow the steps of this skill.`
  return instruction
    ? `${bundle}\n\nThe user has provided the following instruction alongside the skill invocation: ${instruction}\n\n[Runtime note: profile quon-agent]`
    : bundle
}

function conversation(start, pairs) {
  let at = start
  const list = []
  for (const [role, content] of pairs) {
    list.push({ role, content, timestamp: at })
    at += 45
  }
  return list
}

const MARKET_QUESTIONS = [
  '胡志明市的经销商和河内的有什么区别？',
  '这些公司里哪些有自己的维修团队？',
  '帮我看看 Minh Phát 最近有没有招聘采购',
  '越南进口机床的关税是多少？',
  '平阳省有哪些大型加工厂？',
  '把 A 级线索按评分排一下',
  '哪些经销商同时代理日系品牌？',
  'Hanoi Machine Tools 的联系人是谁？',
  '给 Saigon Precision 做一次标准背调',
  '这周还能再发多少封开发信？',
  '岘港有没有值得跟进的客户？',
  '海防港附近的贸易商情况如何？',
  '越南客户一般接受什么付款方式？',
  '帮我估算一下这个市场的体量',
  '竞争对手在越南的价格大概多少？',
  '有没有参加过 MTA Vietnam 展会的经销商？',
  '把 B 级线索里有官网的挑出来',
  'Minh Phát 的官网上有哪些品牌？',
  '越南的开发信用英文还是越南语好？',
  '下周一提醒我跟进这几家',
  '哪些线索已经回复过我们？',
  '帮我总结一下今天的进展',
  '平阳省那家工厂的背调结果出来了吗？',
  '把今天的对话要点整理成清单',
  '有哪些线索需要我复核？',
  '河内那家为什么只有 71 分？',
  '数控车床和加工中心哪个在越南更好卖？',
  '越南的增值税怎么算？',
  '给我三条开发信标题建议',
  '这个任务还要跑多久？',
  '能不能把马来西亚的任务也重跑一下？',
  '最后帮我确认一下明天要做的事',
  '胡志明市有几家是新加坡公司的分支？',
  '越南客户的采购季一般在什么时候？',
]

function longSession(start) {
  const pairs = [
    ['user', '帮我找越南做数控车床代理的经销商'],
    ['assistant', '好的，我已创建发现任务 task_7f3a21，正在检索越南的机床经销商。'],
    ['user', `请运行 shell 命令 quon embed task_leads --task-id ${WORLD_TASKS.vietnam} --json`],
    ['assistant', '（卡片已显示）'],
    ['tool', '{"output":"..."}'],
    ['assistant', '上面是目前找到的线索。'],
    ['user', expandSkill('lead-brief', '给 Minh Phát 做一份简报')],
    ['assistant', '**Công ty TNHH Cơ Khí Minh Phát** 位于胡志明市，代理日系与台系数控车床，近两年开始引入中国品牌。'],
  ]
  MARKET_QUESTIONS.forEach((question, i) => {
    pairs.push(['user', question])
    pairs.push([
      'assistant',
      `关于「${question.replace(/[？?]$/, '')}」：这是第 ${i + 1} 个问题的回答，我已结合工作区里越南任务的数据整理。`,
    ])
  })
  return conversation(start, pairs)
}

export function worldSessions(now) {
  const today = now - 3600
  const days = (n) => now - n * DAY
  const defs = [
    {
      id: 'sess_0101',
      title: '越南数控车床经销商开发',
      started: today - 4 * 3600,
      messages: longSession(today - 4 * 3600),
    },
    {
      id: 'sess_0102',
      title: '泰国客户背调',
      started: days(1),
      messages: conversation(days(1), [
        ['user', '对 Siam Precision Machinery 做一次背调'],
        ['assistant', '已发起标准背调，预计 3–5 分钟完成。'],
        ['user', '背调结果怎么样？'],
        ['assistant', '综合评级 **B**，近三年无重大诉讼，注册资本 2,000 万泰铢。'],
      ]),
    },
    {
      id: 'sess_0103',
      title: '本周邮件发送复盘',
      started: days(3),
      messages: conversation(days(3), [
        ['user', '本周邮件发送情况复盘一下'],
        [
          'assistant',
          '本周发出 86 封，回复 6 封（7.0%），退信 2 封。\n\n- 回复率最高的是 **标准四步** 序列\n- mail.haishu-cnc.com 的 DKIM 需要修复',
        ],
      ]),
    },
    {
      id: 'sess_0104',
      title: '马来西亚五金展会买家整理',
      started: days(12),
      status: 'waiting',
      pendingApproval: {
        request_id: 'appr-expo-import',
        command: 'quon leads import ./expo-buyers.csv --token ghp_abcdefghijklmnopqrstuvwxyz0123',
        pattern_key: 'leads import',
        description: '导入展会买家名单（132 家）',
      },
      messages: conversation(days(12), [
        ['user', '把吉隆坡五金展的买家名单导入线索'],
        ['assistant', '名单里有 132 家公司，导入前需要你批准。'],
      ]),
    },
    {
      id: 'sess_0105',
      title: '印尼注塑机市场调研',
      started: days(29),
      messages: conversation(days(29), [
        ['user', '印尼的注塑机市场怎么样？'],
        ['assistant', '印尼注塑机进口以日系为主，中国品牌份额约 35%，雅加达与泗水是主要需求地。'],
      ]),
    },
    {
      id: 'sess_0106',
      title: '墨西哥机床代理商初筛',
      started: days(45),
      messages: conversation(days(45), [
        ['user', '墨西哥有哪些机床代理商？'],
        ['assistant', '蒙特雷与克雷塔罗是主要聚集地，初筛出 12 家代理商。'],
      ]),
    },
    {
      id: 'sess_0107',
      title: '',
      started: null,
      messages: [
        { role: 'user', content: '导入的旧会话：询价单整理' },
        { role: 'assistant', content: '已整理 5 份询价单。' },
      ],
    },
  ]
  return defs
}

export function worldCronJobs(now) {
  const iso = (secondsAgo) => new Date((now - secondsAgo) * 1000).toISOString()
  return [
    {
      id: 'job_daily_digest',
      name: '每日线索摘要',
      schedule_display: '每天 08:00',
      state: 'scheduled',
      enabled: true,
      last_run_at: iso(3 * 3600),
      last_status: 'ok',
      last_error: null,
    },
    {
      id: 'job_weekly_mail',
      name: '每周邮件复盘',
      schedule_display: '每周一 09:00',
      state: 'scheduled',
      enabled: true,
      last_run_at: iso(2 * DAY),
      last_status: 'error',
      last_error:
        'mail dashboard request failed: upstream timeout after 30s while reading /api/v1/mail/dashboard (retry 3/3)',
    },
    {
      id: 'job_competitor_watch',
      name: '竞品动态监控',
      schedule_display: '每 6 小时',
      state: 'paused',
      enabled: false,
      last_run_at: iso(9 * DAY),
      last_status: 'success',
    },
    {
      id: 'job_vn_rescan',
      name: '越南线索复查',
      schedule_display: ' ',
      state: 'running',
      enabled: true,
      last_run_at: iso(40),
      last_status: 'running',
    },
    { name: '临时导出（旧版）', schedule_display: '一次性', enabled: true, last_run_at: null, last_status: null },
  ]
}

/** The runs the data service keeps for each job, newest first. */
export function worldCronExecutions(now) {
  const iso = (secondsAgo) => new Date((now - secondsAgo) * 1000).toISOString()
  const daily = []
  for (let i = 0; i < 45; i += 1) {
    const claimed = i * DAY + 3 * 3600
    const failed = i % 11 === 4
    daily.push({
      id: `run_daily_${String(45 - i).padStart(3, '0')}`,
      job_id: 'job_daily_digest',
      status: failed ? 'failed' : 'completed',
      claimed_at: iso(claimed),
      started_at: iso(claimed - 2),
      finished: iso(claimed - 2 - (failed ? 31 : 65 + (i % 7) * 13)),
      error: failed ? 'leads summary failed: data service answered 503 Service Unavailable' : null,
    })
  }
  const weekly = [
    {
      id: 'run_weekly_006',
      job_id: 'job_weekly_mail',
      status: 'failed',
      claimed_at: iso(2 * DAY),
      started_at: iso(2 * DAY - 1),
      finished: iso(2 * DAY - 31),
      error:
        'mail dashboard request failed: upstream timeout after 30s while reading /api/v1/mail/dashboard (retry 3/3); the weekly review was not delivered to the chat',
    },
    {
      id: 'run_weekly_005',
      job_id: 'job_weekly_mail',
      status: 'skipped',
      claimed_at: iso(9 * DAY),
      started_at: null,
      finished: null,
      error: null,
    },
    {
      id: 'run_weekly_004',
      job_id: 'job_weekly_mail',
      status: 'completed',
      claimed_at: iso(16 * DAY),
      started_at: iso(16 * DAY - 1),
      finished: iso(16 * DAY - 3725),
      error: null,
    },
  ]
  const rescan = [
    {
      id: 'run_rescan_002',
      job_id: 'job_vn_rescan',
      status: 'running',
      claimed_at: iso(40),
      started_at: iso(38),
      finished: null,
    },
    { id: 'run_rescan_001', job_id: 'job_vn_rescan', status: 'claimed', claimed_at: iso(90) },
  ]
  return { job_daily_digest: daily, job_weekly_mail: weekly, job_vn_rescan: rescan, job_competitor_watch: [] }
}
