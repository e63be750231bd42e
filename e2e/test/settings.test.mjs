// The settings as a user meets them in the real window, against the fake command-line program
// whose state lives in the home directory: language model, key rotation, profile, business profile
// and its English entries, templates, skills, scheduled jobs, failures, and the set-up wizard.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { renameSync } from 'node:fs'
import { join } from 'node:path'
import { startControllerHome, startFirstRun, withScreenshot } from '../src/harness.mjs'
import {
  chooseOption,
  clickRevealed,
  cliSettingsState,
  openPanel,
  openSettings,
  setCliRules,
  waitForFieldValue,
} from '../src/settings.mjs'

const ranWith = (app, prefix) => app.cliLog().filter((args) => prefix.every((word, i) => args[i] === word))

describe('the settings of a controller', { timeout: 600_000 }, () => {
  let app = null
  before(async () => {
    app = await startControllerHome({
      paired: true,
      cli: { settings: { generateDelayMs: 2500, generateWritesFirst: true } },
    })
    await app.waitForText('工作台', { timeoutMs: 60_000 })
  })
  after(async () => {
    await app?.close()
  })

  it(
    'opens from the menu at the language model and shows both sides in agreement',
    withScreenshot(
      () => app,
      'settings-open',
      async () => {
        await openSettings(app)
        await app.waitForText('当前：模型 / LLM')
        await app.waitForText('DeepSeek / 按量付费 / deepseek-chat')
        await app.waitForText('已同步')
        await app.waitForText(join(app.quonHome, 'bin', 'quon.exe'))
      },
    ),
  )

  it(
    'saves a provider and model on both sides',
    withScreenshot(
      () => app,
      'settings-llm-saved',
      async () => {
        await chooseOption(app, '服务商', 'Kimi')
        await chooseOption(app, '计费模式', '按量付费')
        await chooseOption(app, '模型', 'kimi-k2')
        await app.fillField('密钥', 'sk-e2e-kimi-0001')
        await clickRevealed(app, '保存')
        await app.waitForText('模型已更新：Kimi / 按量付费 / kimi-k2（客户机与云端均已同步）')
        await app.waitForText('Kimi / 按量付费 / kimi-k2')
        assert.equal(cliSettingsState(app).llm.local.api_key_masked, 'sk-****0001')
      },
    ),
  )

  it(
    'rotates the API key, asks before closing while it is not taken, and lets it be taken',
    withScreenshot(
      () => app,
      'settings-key-rotation',
      async () => {
        await openPanel(app, '账号凭证')
        // Once the mail settings are in, the section below stops moving.
        await app.waitForText('发件域：mail.haishu-precision.com')
        await app.clickText('轮换 API key', { within: '[aria-labelledby="rotate-title"] .settings-actions' })
        await app.clickText('确认换发')
        const key = await app.waitFor(
          () => app.run(() => document.querySelector('[data-scope="key-rotation"] pre')?.textContent ?? null),
          { what: 'the new key' },
        )
        assert.match(key, /^qk_live_[0-9a-f]{32}$/)

        await app.clickLabel('关闭设置')
        await app.waitForText('新 API key 尚未复制')
        await app.waitForText('现在 关闭 会永久丢失它。', { exact: false })
        await app.saveScreenshot('settings-key-rotation-asked')
        await app.clickText('返回复制')
        await app.waitForTextGone('新 API key 尚未复制')

        await app.clickText('复制新 key')
        const copied = await app.waitFor(async () => {
          if (await app.textVisible('已取走，可以安全关闭。')) return 'copied'
          if (await app.textVisible('剪贴板不可用：请手动选中上方文本复制，再点「我已自行保存」。'))
            return 'no clipboard'
          return null
        })
        if (copied === 'no clipboard') {
          await app.clickText('我已自行保存')
          await app.waitForText('已取走，可以安全关闭。')
        }
        await app.clickLabel('关闭设置')
        await app.waitForTextGone('设置项')
        assert.equal(await app.textVisible('新 API key 尚未复制'), false)
        assert.equal(cliSettingsState(app).accountKeyMasked, `qk_live_****${key.slice(-4)}`)
      },
    ),
  )

  it(
    'switches the profile, refusing a name the program would read as an option',
    withScreenshot(
      () => app,
      'settings-profile',
      async () => {
        await openSettings(app)
        await openPanel(app, 'Profile')
        await app.waitForText('quon-agent')
        await app.fillField('目标 profile 名', '-acme')
        await app.waitForText('profile 名不能以「-」开头（会被命令行当作选项）。')
        await app.fillField('目标 profile 名', 'acme')
        await clickRevealed(app, '切换')
        await app.waitForText('已切换到 profile acme（korvel 与 quon 归属指针已同步）')
        await app.waitForText('acme')
        assert.deepEqual(ranWith(app, ['profile', 'use']).at(-1), ['profile', 'use', 'acme'])
      },
    ),
  )

  it(
    'saves the business profile once a validation error is corrected',
    withScreenshot(
      () => app,
      'settings-business',
      async () => {
        await openPanel(app, '业务画像')
        await app.waitForText('资料状态：已填写')
        await app.fillField('英文公司全称（必填）', 'Ningbo 海曙 Machinery')
        await app.waitForText('还需补充：英文公司全称只能包含 Latin 字母、数字、空白和标点')
        await app.saveScreenshot('settings-business-invalid')
        const disabled = await app.run(() => document.querySelector('.business-panel button[type="submit"]').disabled)
        assert.equal(disabled, true)
        await app.fillField('英文公司全称（必填）', 'Ningbo Haishu Machinery Co., Ltd.')
        await clickRevealed(app, '保存业务画像')
        await app.waitForText('业务画像已保存。')
        assert.equal(cliSettingsState(app).business.company_name_en, 'Ningbo Haishu Machinery Co., Ltd.')
      },
    ),
  )

  it(
    'generates an English entry, undoes a canceled run, then edits and confirms it',
    withScreenshot(
      () => app,
      'settings-adaptation',
      async () => {
        await app.clickText('英文开发信内容')
        const entry = '[data-key="advantages:1"]'
        await app.waitForText('竞争优势 2', { within: entry })
        await app.waitForText('待生成', { within: entry })

        await app.clickText('生成英文版本', { within: entry })
        await app.waitForText('生成中…', { within: entry })
        // The run has written its candidate and is still going when the user cancels.
        await app.waitFor(() => cliSettingsState(app)?.adaptation?.['advantages:1']?.candidate_origin === 'generated', {
          what: 'the candidate written by the run',
        })
        await app.clickText('取消生成', { within: entry })
        await app.waitForText('已取消', { within: entry })
        await app.waitFor(() => ranWith(app, ['mail', 'profile-adaptation', 'restore']).length === 1, {
          what: 'the restore of the snapshot',
        })
        await app.waitFor(() => cliSettingsState(app).adaptation['advantages:1'].candidate_text === null, {
          what: 'the candidate undone',
        })

        await app.clickText('生成英文版本', { within: entry })
        await app.waitForText('待确认', { within: entry, timeoutMs: 30_000 })
        await app.fillField('英文版本', 'Hands-on training at your site.', { within: entry })
        await app.clickText('确认英文版本', { within: entry })
        await app.waitForText('已确认', { within: entry })
        await app.waitForText('Hands-on training at your site.', { within: entry, exact: false })
        assert.deepEqual(
          ranWith(app, ['mail', 'profile-adaptation'])
            .map((args) => args[2])
            .slice(-4),
          ['show', 'set', 'confirm', 'show'],
        )
      },
    ),
  )

  it(
    'creates, previews and deletes a template, and resets an override',
    withScreenshot(
      () => app,
      'settings-templates',
      async () => {
        await openPanel(app, '开发信模板')
        await app.waitForText('首次联系')
        await app.clickText('新建模板')
        await app.fillField('模板名（小写字母 / 数字 / 连字符；序列引用键，创建后不可重命名）', 'expo-followup')
        await app.fillField('Subject', 'Expo follow-up')
        await app.fillField(
          '正文（纯文本；footer 由服务端发送前拼回）',
          'Hi $first_name, thanks for visiting our booth.',
        )
        await clickRevealed(app, '创建')
        await app.waitForText('模板已保存。新预览与新入列使用新版本；已入列消息不变。')
        await app.waitForText('编辑 expo-followup')

        await clickRevealed(app, '用当前画像预览')
        await app.waitForText('预览已生成（见下方预览区）。')
        await app.waitForText('Hi Alex, thanks for visiting our booth.', { exact: false })
        await app.saveScreenshot('settings-templates-preview')

        await clickRevealed(app, '删除')
        await clickRevealed(app, '再次点击确认删除')
        await app.waitForText('模板已删除。')
        await app.waitForTextGone('expo-followup', { within: '.templates-list' })

        await app.clickText('首次联系', { exact: false, within: '.templates-list' })
        await waitForFieldValue(app, 'Subject', '$product for $company')
        await app.fillField('Subject', 'Lathes for $company')
        await clickRevealed(app, '我确认创建同名覆盖（会遮蔽内置模板的后续升级；可随时恢复内置）')
        await clickRevealed(app, '保存')
        await app.waitForText('覆盖内置', { within: '.templates-list' })
        await clickRevealed(app, '恢复内置')
        await app.waitForText('已恢复为内置版本。')
        assert.deepEqual(cliSettingsState(app).overrides, {})
      },
    ),
  )

  it(
    'toggles a skill and pauses a scheduled job',
    withScreenshot(
      () => app,
      'settings-skills-cron',
      async () => {
        await openPanel(app, 'Skills')
        await app.waitForText('当前档位：acme')
        await app.clickText('启用此 skill', { within: '[data-skill="mail-outreach"]' })
        await app.waitForText('已启用 skill mail-outreach')
        await app.waitForText('停用此 skill', { within: '[data-skill="mail-outreach"]' })

        await openPanel(app, '定时任务')
        await app.waitForText('（只列本产品管理的定时任务，共2项）', { exact: false })
        await chooseOption(app, '任务', 'quon-watchdog-mail')
        await app.waitForText('当前 every 2h · 投递 telegram,local（多目标） · 执行中')
        await clickRevealed(app, '暂停执行（保留定义）')
        await clickRevealed(app, '提交')
        await app.waitForText('已更新定时任务 quon-watchdog-mail')
        await app.waitForText('当前 every 2h · 投递 telegram,local（多目标） · 已暂停')
        assert.deepEqual(ranWith(app, ['cron', 'set']).at(-1), ['cron', 'set', 'quon-watchdog-mail', '--disabled'])
      },
    ),
  )

  it(
    'shows what a failing command says: an error, output that is not JSON, a missing program',
    withScreenshot(
      () => app,
      'settings-failures',
      async () => {
        setCliRules(app, [
          { prefix: ['skills', 'list'], exitCode: 1, stderr: '读取失败：profile acme 的 skills 目录不可读\n' },
          { prefix: ['cron', 'list'], stdout: 'jobs: 2\n' },
        ])
        await openPanel(app, 'Skills')
        await app.waitForText('读取失败：profile acme 的 skills 目录不可读')
        await openPanel(app, '定时任务')
        await app.waitForText('清单数据与桌面端预期结构不一致（版本可能不匹配）。')
        setCliRules(app, [])
        await app.clickText('重试')
        await app.waitForText('当前档位：acme', { exact: false })

        const exe = join(app.quonHome, 'bin', 'quon.exe')
        renameSync(exe, `${exe}.away`)
        try {
          await openPanel(app, 'Skills')
          const failure = await app.waitFor(
            () => app.run(() => document.querySelector('.skills-panel .settings-error')?.innerText ?? null),
            { what: 'the missing-program message' },
          )
          assert.match(failure, /quon/)
          await app.saveScreenshot('settings-failures-missing-program')
        } finally {
          renameSync(`${exe}.away`, exe)
        }
      },
    ),
  )

  it(
    'says a command killed mid-run was ended, and its 重试 reads again',
    withScreenshot(
      () => app,
      'settings-killed-command',
      async () => {
        // The program writes a progress line, then a signal ends it before it answers.
        const killed = (prefix) => ({ prefix, stderr: 'working…\n', delayMs: 200, signal: 9 })
        const ended = '命令行进程在执行中被终止（信号 9），命令未完成。'
        setCliRules(app, [killed(['llm', 'status'])])

        await openPanel(app, '模型 / LLM')
        await app.waitForText(ended, { within: '.llm-panel' })
        assert.equal(await app.textVisible('working…', { exact: false }), false)
        await app.saveScreenshot('settings-killed-llm')
        setCliRules(app, [])
        await app.clickText('重试', { within: '.llm-panel .settings-error' })
        await app.waitForText('Kimi / 按量付费 / kimi-k2')
        await app.waitForTextGone(ended)

        setCliRules(app, [killed(['config', 'get', 'business'])])
        await openPanel(app, '业务画像')
        await app.waitForText(ended, { within: '.business-notice' })
        const disabled = await app.run(() => document.querySelector('.business-panel button[type="submit"]').disabled)
        assert.equal(disabled, true)
        await app.saveScreenshot('settings-killed-business')
        setCliRules(app, [])
        await app.clickText('重试', { within: '.business-notice' })
        await app.waitForText('资料状态：已填写')
        await waitForFieldValue(app, '英文公司全称（必填）', 'Ningbo Haishu Machinery Co., Ltd.')
      },
    ),
  )

  it(
    'counts every step the panels completed in the wizard',
    withScreenshot(
      () => app,
      'settings-wizard-done',
      async () => {
        await app.clickText('返回配置向导')
        await app.waitForText('已完成 7 / 7 步')
      },
    ),
  )
})

describe('the set-up wizard from the first-run guide', { timeout: 300_000 }, () => {
  let app = null
  before(async () => {
    app = await startFirstRun({ cli: { settings: {} } })
  })
  after(async () => {
    await app?.close()
  })

  it(
    'opens the settings after the log-in and marks the steps the user completes or skips',
    withScreenshot(
      () => app,
      'settings-wizard-first-run',
      async () => {
        await app.clickText('主控（含桌面）')
        await app.clickText('开始安装')
        await app.waitForText('设置完成', { timeoutMs: 60_000 })
        await app.clickText('开始配置')
        await app.waitForText(app.local.gatewayUrl)
        await app.clickText('连接本地')
        await app.waitForText('当前：模型 / LLM', { timeoutMs: 30_000 })

        await app.clickText('返回配置向导')
        await app.waitForText('已完成 0 / 7 步')
        await app.clickText('去设置', { within: '[data-step="profile"]' })
        await app.waitForText('当前：Profile')
        await app.fillField('目标 profile 名', 'haishu')
        await clickRevealed(app, '切换')
        await app.waitForText('已切换到 profile haishu（korvel 与 quon 归属指针已同步）')
        await app.clickText('返回配置向导')
        await app.waitForText('已完成 1 / 7 步')
        await app.waitForText('已完成', { within: '[data-step="profile"] [data-testid="wizard-step-badge"]' })
        await app.clickText('标记已跳过', { within: '[data-step="credentials"]' })
        await app.waitForText('（已跳过 1）', { exact: false })
        const stored = await app.run(() => [
          localStorage.getItem('quon.settings.wizard.done'),
          localStorage.getItem('quon.settings.wizard.skipped'),
        ])
        assert.deepEqual(stored, ['["profile"]', '["credentials"]'])
      },
    ),
  )
})
