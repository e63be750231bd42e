// The review queue and the selection basket as a person uses them: three leads decided with their
// evidence, every matching lead selected (cut at the basket's 2,000), and a bulk background check in
// which one lead fails.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { loadScenario } from '../../fakes/src/index.mjs'
import { startControllerHome, withScreenshot } from '../src/harness.mjs'
import { checkLeadByName, clickCss, requestsTo, waitForWorkbench } from '../src/reviewMail.mjs'

const QUEUE = '[role="dialog"][aria-label="待复核队列"]'

describe('the review queue', { timeout: 300_000 }, () => {
  let app = null
  before(async () => {
    app = await startControllerHome({ paired: true })
    await waitForWorkbench(app)
  })
  after(async () => {
    await app?.close()
  })

  it(
    'decides three leads: a pass with its fee confirmation, a rejection and a skip',
    withScreenshot(
      () => app,
      'review-queue',
      async () => {
        await app.clickText('待复核队列', { exact: false, timeoutMs: 30_000 })
        await app.waitForText('第 1 /', { exact: false, within: QUEUE, timeoutMs: 30_000 })
        // Leads whose type cannot be matched against the task's targets can only be skipped.
        let skipped = 0
        for (;;) {
          await app.waitForText('匹配状态', { within: QUEUE })
          if (await app.textVisible('匹配任务目标', { within: QUEUE })) break
          await app.clickText('跳过（不扣费）', { within: QUEUE })
          skipped += 1
          assert.ok(skipped < 15, 'a lead matching its task comes within the first leads')
        }
        await app.saveScreenshot('review-queue-evidence')
        await app.clickText('通过', { within: QUEUE })
        await app.waitForText('提交前请确认本次复核的判定依据、结果与费用。')
        await app.waitForText('复核通过——线索将进入交付，扣除 10 credits')
        await app.saveScreenshot('review-queue-pass-fee')
        await app.clickText('确认并通过（10 credits）')
        await app.waitForTextGone('提交前请确认本次复核的判定依据、结果与费用。')
        await app.waitForText(`第 ${skipped + 2} /`, { exact: false, within: QUEUE })

        await app.clickText('拒绝', { within: QUEUE })
        await app.clickText('确认拒绝（可从汇总恢复）', { within: QUEUE })
        await app.waitForText(`第 ${skipped + 3} /`, { exact: false, within: QUEUE })
        await app.clickText('跳过（不扣费）', { within: QUEUE })
        await app.waitForText(`第 ${skipped + 4} /`, { exact: false, within: QUEUE })

        const decisions = (await requestsTo(app, '/api/v1/leads/review-decision')).map((r) => r.body.decision)
        assert.deepEqual(decisions, [...Array(skipped).fill('skip'), 'clear', 'reject', 'skip'])
        const [pass] = (await requestsTo(app, '/api/v1/leads/review-decision')).filter(
          (r) => r.body.decision === 'clear',
        )
        assert.ok(Array.isArray(pass.body.target_customer_types) && pass.body.target_customer_types.length > 0)
        await app.clickLabel('退出复核')
        await app.waitForTextGone('待复核队列', { within: QUEUE })
      },
    ),
  )
})

describe('the selection basket over a large workspace', { timeout: 300_000 }, () => {
  let app = null
  before(async () => {
    const scenario = loadScenario('default')
    scenario.dataService.workspace = { ...scenario.dataService.workspace, companies: 2_300 }
    app = await startControllerHome({ paired: true, scenario })
    await waitForWorkbench(app)
  })
  after(async () => {
    await app?.close()
  })

  it(
    'selects every matching lead, cut at 2,000 with a note',
    withScreenshot(
      () => app,
      'basket-select-all',
      async () => {
        const total = app.dataService.workspace.companies.length
        await clickCss(app, '.leads-view input[aria-label="勾选本页全部线索"]', { timeoutMs: 30_000 })
        await app.waitForText(`已选本页 20 条 · 匹配共 ${total} 条`, { exact: false })
        await app.clickText(`选择全部 ${total} 条匹配`, { exact: false })
        await app.waitForText(`匹配 ${total} 条超过上限——已选入前 2000 条`)
        await app.waitForText('已选 2000')
        await app.clickText('已选 2000')
        await app.waitForText('仅显示前 500 / 2000 条（操作作用于全篮）')
        await app.saveScreenshot('basket-drawer')
        await app.clickText('清空', { within: '[aria-label="待发清单面板"]' })
        await app.waitForText('待发清单为空——勾选线索行，或「选择全部/选前 N」倒入')
        await app.clickLabel('关闭待发清单')
      },
    ),
  )

  it(
    'runs a background check of four leads in which the rejected one fails',
    withScreenshot(
      () => app,
      'basket-bulk-check',
      async () => {
        const ws = app.dataService.workspace
        const busy = new Set(ws.inFlight().map((t) => t.company_id))
        const fresh = ws.companies.filter((c) => c.status === 'untouched' && !c.profiling && !busy.has(c.company_id))
        const rejected = ws.companies.find((c) => c.status === 'rejected')
        const unique = (c) => ws.companies.filter((o) => o.company_name.includes(c.company_name)).length === 1
        const chosen = [...fresh.filter(unique).slice(0, 3), rejected]
        for (const lead of chosen) await checkLeadByName(app, lead)
        await app.waitForText('已选 4')
        await app.clickText('背调', { within: '[aria-label="批量操作"]' })
        await app.waitForText('将为 4 条线索依次发起联网背景调查，评估合作风险。')
        await app.waitForText('预计消耗：4 家 × 标准档 50 credits')
        await app.clickText('开始调查')
        await app.waitForText('背调发起完成：', { exact: false, timeoutMs: 30_000 })
        await app.waitForText('失败 1', { exact: false })
        await app.waitForText(`${rejected.company_name}：`, { exact: false })
        const runs = await requestsTo(app, '/api/v1/profiling/run')
        assert.deepEqual(
          runs.map((r) => r.body.company_id),
          chosen.map((c) => c.company_id),
        )
      },
    ),
  )
})
