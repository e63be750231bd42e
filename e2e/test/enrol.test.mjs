// Enrolling leads into a follow-up sequence as a person does it: five leads into the basket, the
// wizard configured, the preview generated in the background, one message edited, every message
// reviewed, confirmed; the fake then holds exactly what would have been sent.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { postControl, startControllerHome, withScreenshot } from '../src/harness.mjs'
import {
  checkLeadByName,
  enrolments,
  nextFrames,
  pressKey,
  requestsTo,
  requestsUnder,
  waitForWorkbench,
} from '../src/reviewMail.mjs'

const EDITED = 'Dear buyer, this first note was rewritten by hand before sending. Best regards, Zhang Wei'
const ROLE = /^(info|sales|contact|purchasing)@/

/** Untouched leads with a personal address whose source product names a product line. */
async function eligibleLeads(app, count = 5) {
  const ws = app.dataService.workspace
  const candidates = ws.companies.filter((c) => c.status === 'untouched' && c.emails.some((e) => !ROLE.test(e)))
  const plan = await (
    await fetch(`${app.dataService.url}/api/v1/mail/product-line-plan`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ lead_ids: candidates.map((c) => c.company_id) }),
    })
  ).json()
  const resolved = new Set(plan.groups.filter((g) => g.resolution !== 'unresolved').flatMap((g) => g.lead_ids))
  // A name that is part of another company's name would need more than a search to tell apart.
  const unique = (c) => ws.companies.filter((o) => o.company_name.includes(c.company_name)).length === 1
  return candidates.filter((c) => resolved.has(c.company_id) && unique(c)).slice(0, count)
}

describe('enrolling five leads', { timeout: 300_000 }, () => {
  let app = null
  let leads = []
  before(async () => {
    app = await startControllerHome({ paired: true })
    await waitForWorkbench(app)
    leads = await eligibleLeads(app)
    assert.equal(leads.length, 5, 'the workspace offers five leads to enrol')
  })
  after(async () => {
    await app?.close()
  })

  it(
    'configures the wizard for the basket and generates the preview',
    withScreenshot(
      () => app,
      'enrol-preview',
      async () => {
        await app.waitFor(() => app.run(() => document.querySelectorAll('.leads-view tbody tr').length > 0), {
          timeoutMs: 30_000,
          what: 'the leads list',
        })
        for (const lead of leads) await checkLeadByName(app, lead)
        await app.waitForText('已选 5')
        await app.clickText('开发信', { within: '[aria-label="批量操作"]' })
        await app.waitForText('已选 5 条，共三步：选节奏 → 生成检查 → 确认发送', { exact: false, timeoutMs: 30_000 })
        await app.waitForText('标准节奏')
        await app.waitForText('已按每条线索的来源任务匹配', { exact: false })
        await nextFrames(app)
        await app.saveScreenshot('enrol-configure')
        await app.clickText('下一步：生成检查')
        await app.waitForText('正在逐条生成全部步骤与 AI 个性化句…')
        await app.waitForText('3. 核对全部 20 封邮件（5 个收件人）', { timeoutMs: 30_000 })
        await app.waitForText('已审核 0 / 20')
        await nextFrames(app)
        const reads = await requestsUnder(app, '/api/v1/mail/preview/')
        assert.ok(reads.filter((r) => r.method === 'GET').length >= 3, 'the page polled the preview until it was ready')
      },
    ),
  )

  it(
    'edits one message, reviews every message and confirms',
    withScreenshot(
      () => app,
      'enrol-done',
      async () => {
        await app.fillField('正文（仅可编辑部分）', EDITED)
        await app.waitForText('已修改未保存')
        await app.clickText('全部标为已审核')
        await app.clickText('再次点击确认全部已审核')
        await app.waitForText('已审核 20 / 20')
        await app.clickText('下一步：确认发送')
        await app.waitForText('确认后将真实发出', { exact: false })
        await app.waitForText('1 封已手动修改')
        await app.saveScreenshot('enrol-confirm')
        await app.clickText('确认发送')
        await app.waitForText('已入列 5 条', { timeoutMs: 30_000 })
        await app.waitForText('今日真实发出 5 封')

        const [record] = (await enrolments(app)).slice(-1)
        const first = record.sent.find((s) => s.lead_id === leads[0].company_id)
        assert.equal(first.body, EDITED)
        assert.equal(record.sent.length, 5)
        const saves = await requestsTo(app, `/api/v1/mail/preview/${record.preview_token}/messages`)
        assert.equal(saves.length, 1)
        assert.deepEqual(
          saves[0].body.overrides.map((o) => o.lead_id),
          [leads[0].company_id],
        )
      },
    ),
  )

  it(
    'empties the basket and shows the new members in the sequences tab',
    withScreenshot(
      () => app,
      'enrol-sequences',
      async () => {
        await app.clickText('去序列 tab 查看')
        await app.waitForText('跟进计划', { timeoutMs: 30_000 })
        assert.equal(await app.run(() => localStorage.getItem('quon.leads.selection-basket.v1')), '[]')
        const card = '.sequence-card[aria-label^="标准节奏"]'
        await app.clickText('名单', { within: card, exact: false })
        await app.waitForText(leads[0].company_name, { within: card })
      },
    ),
  )
})

const ESCAPE = '\uE00C'
const BATCH_BAR = '[aria-label="批量操作"]'
const DRAWER = 'aside.drawer'

const wizardGone = (app) => app.waitForTextGone('选节奏 → 生成检查 → 确认发送', { exact: false })

/** A controller showing the leads list, and leads it can enrol. */
async function startWithLeads(count) {
  const app = await startControllerHome({ paired: true })
  await waitForWorkbench(app)
  const leads = await eligibleLeads(app, count)
  assert.equal(leads.length, count, `the workspace offers ${count} leads to enrol`)
  await app.waitFor(() => app.run(() => document.querySelectorAll('.leads-view tbody tr').length > 0), {
    timeoutMs: 30_000,
    what: 'the leads list',
  })
  return { app, leads }
}

/** Opens the wizard over the basket, ready to generate. */
async function openWizard(app) {
  await app.clickText('开发信', { within: BATCH_BAR })
  await app.waitForText('已按每条线索的来源任务匹配', { exact: false, timeoutMs: 30_000 })
}

/** Opens the wizard and generates the preview of `count` leads of four steps each. */
async function openPreview(app, count) {
  await openWizard(app)
  await app.clickText('下一步：生成检查')
  await app.waitForText(`3. 核对全部 ${count * 4} 封邮件（${count} 个收件人）`, { timeoutMs: 30_000 })
}

describe('leaving the wizard, and an enrolment whose answer is lost', { timeout: 300_000 }, () => {
  let app = null
  let leads = []
  before(async () => {
    ;({ app, leads } = await startWithLeads(4))
  })
  after(async () => {
    await app?.close()
  })

  const mailFaults = (body) => postControl(app.dataService.url, 'workspace/mail', body)

  async function reviewAllAndGoToConfirm() {
    await app.clickText('全部标为已审核')
    await app.clickText('再次点击确认全部已审核')
    await app.clickText('下一步：确认发送')
    await app.waitForText('确认后将真实发出', { exact: false })
  }

  it(
    'asks before hand-edited drafts go with the wizard, by Escape and by the close button',
    withScreenshot(
      () => app,
      'enrol-leave-drafts',
      async () => {
        for (const lead of leads.slice(0, 2)) await checkLeadByName(app, lead)
        await app.waitForText('已选 2')
        await openPreview(app, 2)
        await app.fillField('正文（仅可编辑部分）', EDITED)
        await app.waitForText('已修改未保存')
        await pressKey(app, ESCAPE)
        await app.waitForText('放弃已编辑的 1 封草稿？')
        await app.saveScreenshot('enrol-leave-drafts-question')
        await app.clickText('继续编辑')
        await app.waitForTextGone('放弃已编辑的 1 封草稿？')
        await app.waitForText('已修改未保存')
        await app.clickLabel('关闭向导')
        await app.waitForText('放弃已编辑的 1 封草稿？')
        await app.clickText('放弃草稿')
        await wizardGone(app)
        await app.waitForText('已选 2')
      },
    ),
  )

  it(
    'asks before closing while the enrolment is submitted; closed anyway, its answer still lands',
    withScreenshot(
      () => app,
      'enrol-leave-enrolling',
      async () => {
        const before = (await enrolments(app)).length
        await openPreview(app, 2)
        await reviewAllAndGoToConfirm()
        await mailFaults({ holdNextEnrol: true })
        await app.clickText('确认发送')
        await app.waitForText('正在入列…')
        await app.waitFor(async () => (await requestsTo(app, '/api/v1/mail/enroll')).length === 1, {
          what: 'the enrolment request at the service',
        })
        const backDisabled = await app.run(
          () => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '返回检查')?.disabled,
        )
        assert.equal(backDisabled, true, '"返回检查" is disabled while enrolling')
        await pressKey(app, ESCAPE)
        await app.waitForText('正在提交入列，确定关闭向导？')
        await app.saveScreenshot('enrol-leave-enrolling-question')
        await app.clickText('继续等待')
        await app.waitForTextGone('正在提交入列，确定关闭向导？')
        await app.clickLabel('关闭向导')
        await app.clickText('关闭向导', { within: '[role="dialog"][aria-label="正在提交入列，确定关闭向导？"]' })
        await wizardGone(app)

        await postControl(app.dataService.url, 'workspace/mail/release', {})
        await app.waitForText('已成功入列 2 条，今日真实发出 2 封。', { exact: false, timeoutMs: 30_000 })
        await app.saveScreenshot('enrol-notice')
        await app.waitFor(
          async () => (await app.run(() => localStorage.getItem('quon.leads.selection-basket.v1'))) === '[]',
          { what: 'the enrolled leads to leave the basket' },
        )
        assert.equal((await requestsTo(app, '/api/v1/mail/enroll')).length, 1)
        assert.equal((await enrolments(app)).length, before + 1)
        await app.clickText('知道了')
        await app.waitForTextGone('已成功入列 2 条', { exact: false })
      },
    ),
  )

  it(
    'shows an enrolment cut off after the service acted as unknown, with the way to check, and never sends it again',
    withScreenshot(
      () => app,
      'enrol-unknown',
      async () => {
        const chosen = leads.slice(2, 4)
        for (const lead of chosen) await checkLeadByName(app, lead)
        await app.waitForText('已选 2')
        await openPreview(app, 2)
        await app.fillField('正文（仅可编辑部分）', EDITED)
        await reviewAllAndGoToConfirm()
        // The edit is kept without the new revision being named, and the enrolment's answer never comes.
        app.dataService.setSwitches({ writes: { 'PATCH /api/v1/mail/preview/:token/messages': 204 } })
        await postControl(app.dataService.url, 'routes', {
          method: 'POST',
          path: '/api/v1/mail/enroll',
          act: true,
          hangUp: true,
          times: 1,
        })
        await app.clickText('确认发送')
        await app.waitForText('结果未知', { timeoutMs: 30_000 })
        await app.waitForText('请先到序列 tab 查看，不要重复确认发送。', { exact: false })
        await app.saveScreenshot('enrol-unknown-step')
        assert.equal(await app.textVisible('入列失败', { exact: false }), false)
        assert.equal(await app.textVisible('确认发送'), false)

        const [record] = (await enrolments(app)).slice(-1)
        assert.deepEqual(record.sent.map((s) => s.lead_id).sort(), chosen.map((c) => c.company_id).sort())
        assert.equal(record.sent.find((s) => s.lead_id === chosen[0].company_id).body, EDITED)
        const sends = (await requestsTo(app, '/api/v1/mail/enroll')).filter(
          (r) => r.body.preview_token === record.preview_token,
        )
        assert.deepEqual(
          sends.map((r) => r.body.payload_revision),
          [1],
        )
        app.dataService.setSwitches({ writes: null })
        await app.clickText('去序列 tab 查看')
        await app.waitForText('跟进计划', { timeoutMs: 30_000 })
        const card = '.sequence-card[aria-label^="标准节奏"]'
        await app.clickText('名单', { within: card, exact: false })
        await app.waitForText(chosen[0].company_name, { within: card })
      },
    ),
  )
})

describe('a preview that fails, one generated again, and the lead a failure names', { timeout: 300_000 }, () => {
  let app = null
  let leads = []
  before(async () => {
    ;({ app, leads } = await startWithLeads(4))
  })
  after(async () => {
    await app?.close()
  })

  /** The next preview the service renders fails on this lead, as a rendering problem of its data. */
  const failNextPreviewOn = (lead) =>
    postControl(app.dataService.url, 'workspace/mail', {
      failNextPreview: {
        error: `线索 ${lead.company_name} 缺少英文公司名，无法渲染开发信`,
        error_code: 'lead_data_incomplete',
        error_source: 'lead',
        lead_id: lead.company_id,
      },
    })
  const previews = async () => (await fetch(`${app.dataService.url}/__fake/workspace/mail/previews`)).json()
  const regenerate = async () => {
    await app.clickText('返回改配置')
    await app.waitForText('已按每条线索的来源任务匹配', { exact: false })
    await app.clickText('下一步：生成检查')
  }

  it(
    'says which lead a failed preview stumbled on, and generates it when asked again',
    withScreenshot(
      () => app,
      'enrol-preview-failed',
      async () => {
        for (const lead of leads.slice(0, 2)) await checkLeadByName(app, lead)
        await app.waitForText('已选 2')
        await openWizard(app)
        await failNextPreviewOn(leads[1])
        await app.clickText('下一步：生成检查')
        await app.waitForText('生成失败', { timeoutMs: 30_000 })
        await app.waitForText(`线索 ${leads[1].company_name} 缺少英文公司名，无法渲染开发信`)
        await app.waitForText('查看该线索')
        await app.saveScreenshot('enrol-preview-failed-step')
        assert.equal(await app.textVisible('去设置修复'), false, 'a lead problem points at the lead, not the settings')

        await app.clickText('重试生成')
        await app.waitForText('3. 核对全部 8 封邮件（2 个收件人）', { timeoutMs: 30_000 })
        const [failed, retried] = (await previews()).slice(-2)
        assert.deepEqual(retried.lead_ids, failed.lead_ids)
        assert.equal('reuse_from_token' in retried, false, 'a failed preview is nothing to reuse')
      },
    ),
  )

  it(
    'generates a checked preview again from the same settings by reusing it, keeping the hand edit; new settings render anew',
    withScreenshot(
      () => app,
      'enrol-regenerated',
      async () => {
        const first = (await previews()).at(-1)
        await app.fillField('正文（仅可编辑部分）', EDITED)
        await app.waitForText('已修改未保存')
        await app.clickText('全部标为已审核')
        await app.clickText('再次点击确认全部已审核')
        await app.waitForText('已审核 8 / 8')

        await regenerate()
        await app.waitForText('已保留 1 处手填修改；请在本次预览中复核后再确认。', { timeoutMs: 30_000 })
        await app.waitForText('已审核 0 / 8')
        await app.waitForText('已修改未保存')
        const reused = (await previews()).at(-1)
        assert.equal(reused.reuse_from_token, first.token)
        await app.saveScreenshot('enrol-regenerated-step')

        await app.clickText('返回改配置')
        await app.clickText('允许对已联系（冷却期满）的线索再次触达')
        await app.clickText('下一步：生成检查')
        await app.waitForText('3. 核对全部 8 封邮件（2 个收件人）', { timeoutMs: 30_000 })
        const anew = (await previews()).at(-1)
        assert.equal(anew.allow_recontact, true)
        assert.equal('reuse_from_token' in anew, false, 'other settings are rendered anew')

        await app.waitForText('已修改未保存')
        await app.clickText('全部标为已审核')
        await app.clickText('再次点击确认全部已审核')
        await app.clickText('下一步：确认发送')
        await app.waitForText('1 封已手动修改')
        await app.clickText('确认发送')
        await app.waitForText('已入列 2 条', { timeoutMs: 30_000 })
        const [record] = (await enrolments(app)).slice(-1)
        assert.equal(record.preview_token, anew.token)
        assert.equal(record.sent.find((s) => s.lead_id === leads[0].company_id).body, EDITED)
        await app.clickText('留在线索')
        await wizardGone(app)
      },
    ),
  )

  it(
    'opens the lead a failed preview names in the drill-down, asking first about the hand edit it would drop',
    withScreenshot(
      () => app,
      'enrol-goto-lead',
      async () => {
        const [kept, named] = leads.slice(2, 4)
        for (const lead of [kept, named]) await checkLeadByName(app, lead)
        await app.waitForText('已选 2')
        await openPreview(app, 2)
        await app.fillField('正文（仅可编辑部分）', EDITED)
        await app.waitForText('已修改未保存')
        await failNextPreviewOn(named)
        await regenerate()
        await app.waitForText('生成失败', { timeoutMs: 30_000 })

        await app.clickText('查看该线索')
        await app.waitForText('放弃已编辑的 1 封草稿？')
        await app.clickText('继续编辑')
        await app.waitForTextGone('放弃已编辑的 1 封草稿？')
        assert.equal(await app.textVisible('生成失败'), true, 'staying keeps the wizard as it was')
        await app.clickText('查看该线索')
        await app.clickText('放弃草稿')
        await wizardGone(app)
        await app.waitForText(named.company_name, { within: DRAWER })
        await app.waitForTextGone('加载线索详情中…', { within: DRAWER })
        await app.waitForText('已选 2')
      },
    ),
  )
})
