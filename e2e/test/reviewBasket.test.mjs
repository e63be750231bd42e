// The review queue and the selection basket as a person uses them: three leads decided with their
// evidence, a rejection restored, the business-type tab, decisions answered without their outcome,
// every matching lead selected (cut at the basket's 2,000), a bulk background check in which one
// lead fails, bulk mining and bulk ignoring.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { loadScenario } from '../../fakes/src/index.mjs'
import { reviewEvidence } from '../../fakes/src/workspace/areas/reviewEvidence.mjs'
import { postControl, startControllerHome, withScreenshot } from '../src/harness.mjs'
import { enrichFate } from '../../fakes/src/workspace/areas/enrich.mjs'
import { checkLeadByName, clickCss, requestsTo, waitForWorkbench } from '../src/reviewMail.mjs'
import { screenshotPainted } from '../src/lists.mjs'

const QUEUE = '[role="dialog"][aria-label="待复核队列"]'
const TARGETS = ['distributor', 'machine_shop']
const SEARCH = '搜索线索（公司名/域名/决策人姓名/邮箱）'

const isBusinessLead = (c) => c.review_reasons.some((r) => r.rule === 'jev_support_low')
/** Whether the task recorded its targets and the lead was judged one of them. */
function judged(c) {
  const evidence = reviewEvidence(c, TARGETS)
  return evidence.target_customer_types?.join() === TARGETS.join() && TARGETS.includes(evidence.customer_type)
}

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
        // The task's targets read as the relabel picker names them.
        await app.waitForText('经销商、机加工厂', { within: `${QUEUE} .evidence-facts` })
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

  it(
    'keeps its decisions in view and itself in place across its tabs, in a small window and in both themes',
    withScreenshot(
      () => app,
      'review-queue-layout',
      async () => {
        // Where the box's top is, and which decision buttons a person could not see or click.
        const layout = () =>
          app.run((css) => {
            const box = document.querySelector(css)
            const buttons = [...box.querySelectorAll('.rq-actions button')]
            const hidden = buttons.filter((button) => {
              const r = button.getBoundingClientRect()
              const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)
              const inside = r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth
              return !inside || !hit || !button.contains(hit)
            })
            return {
              top: Math.round(box.getBoundingClientRect().top),
              buttons: buttons.length,
              hidden: hidden.map((b) => b.innerText.trim()),
            }
          }, QUEUE)
        try {
          for (const [width, height, theme] of [
            [1024, 700, '浅色'],
            [1024, 700, '深色'],
            [1280, 800, '深色'],
            [1280, 800, '浅色'],
          ]) {
            const where = `${width} × ${height}, ${theme}`
            await app.setWindowSize(width, height)
            await app.clickLabel(theme)
            await app.clickText('待复核队列', { exact: false })
            await app.waitForText('第 1 /', { exact: false, within: QUEUE })
            await app.waitForTextGone('加载详情…', { within: QUEUE })
            const outreach = await layout()
            assert.deepEqual([outreach.buttons, outreach.hidden], [3, []], `the outreach decisions at ${where}`)
            await screenshotPainted(app, `review-queue-${width}-${theme === '深色' ? 'dark' : 'light'}`)
            await app.clickText('业态复核', { exact: false, within: QUEUE })
            await app.waitForText('当前业态判定', { within: QUEUE })
            await app.waitForTextGone('装载判定信息…', { within: QUEUE })
            const business = await layout()
            assert.deepEqual(
              [business.top, business.buttons, business.hidden],
              [outreach.top, 2, []],
              `the business-type tab at ${where}`,
            )
            await app.clickText('触达复核', { exact: false, within: QUEUE })
            await app.waitForTextGone('加载详情…', { within: QUEUE })
            assert.equal((await layout()).top, outreach.top, `back on the outreach tab at ${where}`)
            await app.clickLabel('退出复核')
            await app.waitForTextGone('待复核队列', { within: QUEUE })
          }
        } finally {
          if (await app.queryLabel('退出复核')) await app.clickLabel('退出复核')
          await app.setWindowSize(1280, 800)
          await app.clickLabel('跟随系统')
        }
      },
    ),
  )

  /** A lead waiting for review that no other lead's name contains, so a search finds it alone. */
  function pickWaiting(what, condition) {
    const { companies } = app.dataService.workspace
    const lead = companies.find(
      (c) =>
        c.status === 'needs_review' &&
        !c.picked &&
        condition(c) &&
        companies.filter((o) => o.company_name.includes(c.company_name)).length === 1,
    )
    assert.ok(lead, `the workspace has ${what}`)
    lead.picked = true
    return lead
  }

  /** Narrows the leads list to one lead and opens the review queue on it. */
  async function queueOn(lead) {
    const search = await app.fillField(SEARCH, lead.company_name)
    await app.session.elementSendKeys(search, '\uE007')
    await app.waitFor(
      () =>
        app.run(
          (id) =>
            [...document.querySelectorAll('.leads-view tbody tr[data-row-id]')].map((tr) => tr.dataset.rowId).join() ===
            id,
          lead.company_id,
        ),
      { what: `the list narrowed to ${lead.company_name}` },
    )
    await app.clickText('待复核队列', { exact: false })
    await app.waitForText(lead.company_name, { within: `${QUEUE} .rq-lead-name` })
    await app.waitForTextGone('加载详情…', { within: QUEUE })
  }

  async function closeQueue() {
    await app.clickText('返回线索', { within: QUEUE })
    await app.waitForTextGone('待复核队列', { within: QUEUE })
    await app.fillField(SEARCH, '')
  }

  it(
    'restores a rejected lead from the summary, back in front of the queue',
    withScreenshot(
      () => app,
      'review-queue-restore',
      async () => {
        const lead = pickWaiting('an outreach lead', (c) => !isBusinessLead(c))
        await queueOn(lead)
        await app.clickText('拒绝', { within: QUEUE })
        await app.clickText('确认拒绝（可从汇总恢复）', { within: QUEUE })
        await app.waitForText('复核完成', { within: QUEUE })
        await app.waitForText('通过 0 · 拒绝 1 · 跳过（不扣费） 0', { within: QUEUE })
        await app.saveScreenshot('review-queue-restore-summary')
        await app.clickText('恢复复核', { within: QUEUE })
        await app.waitForText('第 1 / 1 条', { within: QUEUE })
        await app.waitForText(lead.company_name, { within: `${QUEUE} .rq-lead-name` })
        const [recovered] = await requestsTo(app, '/api/v1/leads/review-recover')
        assert.deepEqual(recovered.body, { company_id: lead.company_id })
        assert.equal(app.dataService.workspace.company(lead.company_id).status, 'needs_review')
        await app.clickText('跳过（不扣费）', { within: QUEUE })
        await closeQueue()
      },
    ),
  )

  it(
    'confirms one business type and relabels another on the business-type tab',
    withScreenshot(
      () => app,
      'review-queue-business-type',
      async () => {
        const onlyBusiness = (c) => isBusinessLead(c) && c.review_reasons.length === 1
        const matching = pickWaiting('a business-type lead whose type matches', (c) => onlyBusiness(c) && judged(c))
        await queueOn(matching)
        await app.clickText('业态复核', { exact: false, within: QUEUE })
        await app.waitForText('匹配任务目标', { within: QUEUE })
        await app.clickText('确认', { within: `${QUEUE} .rq-actions` })
        await app.clickText('确认并通过（10 credits）')
        await app.waitForText('通过 1 · 拒绝 0 · 跳过（不扣费） 0', { within: QUEUE })
        const [confirmed] = await requestsTo(app, '/api/v1/leads/review-business-type-confirm')
        assert.deepEqual(confirmed.body, { company_id: matching.company_id, target_customer_types: TARGETS })
        await closeQueue()

        const relabelled = pickWaiting(
          'a second business-type lead whose task recorded its targets',
          (c) => onlyBusiness(c) && judged(c),
        )
        await queueOn(relabelled)
        await app.clickText('业态复核', { exact: false, within: QUEUE })
        await app.clickText('改业态', { within: QUEUE })
        await clickCss(app, `${QUEUE} input[name="relabel-type"][value="wholesaler"]`)
        await app.clickText('确认改业态', { within: QUEUE })
        await app.waitForText('改业态为')
        await app.saveScreenshot('review-queue-relabel')
        await app.clickText('保存并排除（不扣费）')
        await app.waitForText('通过 0 · 拒绝 1 · 跳过（不扣费） 0', { within: QUEUE })
        const [relabel] = await requestsTo(app, '/api/v1/leads/review-customer-type')
        assert.deepEqual(relabel.body, {
          company_id: relabelled.company_id,
          customer_type: 'wholesaler',
          target_customer_types: TARGETS,
        })
        await closeQueue()
      },
    ),
  )

  const pass = async () => {
    await app.clickText('通过', { within: `${QUEUE} .rq-actions` })
    await app.clickText('确认并通过（10 credits）')
  }
  const confirmBusiness = async () => {
    await app.clickText('业态复核', { exact: false, within: QUEUE })
    await app.clickText('确认', { within: `${QUEUE} .rq-actions` })
    await app.clickText('确认并通过（10 credits）')
  }
  const DECISION = '/api/v1/leads/review-decision'
  const CONFIRM = '/api/v1/leads/review-business-type-confirm'

  // A billed write whose outcome never came back is never offered again for a second charge: the
  // lead is held, the queue read again, and the lead offered again only if it still waits.
  for (const { name, shot, endpoint, fault, act, taken, error } of [
    {
      name: 'a pass answered 204',
      shot: 'pass-204',
      endpoint: DECISION,
      fault: { writes: 204 },
      act: pass,
      taken: true,
    },
    {
      name: 'a business-type confirmation answered with an empty body',
      shot: 'confirm-empty',
      endpoint: CONFIRM,
      fault: { writes: 'empty' },
      act: confirmBusiness,
      taken: true,
    },
    {
      name: 'a pass cut off after the service took it',
      shot: 'pass-cut-after',
      endpoint: DECISION,
      fault: { route: { act: true, hangUp: true } },
      act: pass,
      taken: true,
    },
    {
      name: 'a business-type confirmation answered 200 with a page that is not JSON',
      shot: 'confirm-not-json',
      endpoint: CONFIRM,
      fault: { route: { act: true, bodyKind: 'not-json' } },
      act: confirmBusiness,
      taken: true,
      error: 'data service 响应非 JSON',
    },
    {
      name: 'a pass cut off before the service acted',
      shot: 'pass-cut-before',
      endpoint: DECISION,
      fault: { route: { hangUp: true } },
      act: pass,
      taken: false,
    },
  ]) {
    it(
      `holds ${name} until the queue, read again, says where it stands`,
      withScreenshot(
        () => app,
        `review-queue-unknown-outcome-${shot}`,
        async () => {
          const business = endpoint === CONFIRM
          const lead = pickWaiting(
            'a lead that matches its task',
            (c) => isBusinessLead(c) === business && c.review_reasons.length === 1 && judged(c),
          )
          const sent = async () =>
            (await requestsTo(app, endpoint)).filter((r) => r.body.company_id === lead.company_id).length
          if (fault.writes) app.dataService.setSwitches({ writes: { [`POST ${endpoint}`]: fault.writes } })
          else
            await postControl(app.dataService.url, 'routes', {
              method: 'POST',
              path: endpoint,
              times: 1,
              ...fault.route,
            })
          try {
            await queueOn(lead)
            await act()
            if (fault.writes) await app.waitForText('复核响应缺少结算结果（契约漂移）', { within: QUEUE })
            if (error) await app.waitForText(error, { exact: false, within: `${QUEUE} .rq-warning` })
            const company = lead.company_name
            if (taken) {
              await app.waitForText(`「${company}」的复核结果未知：重新读取后已不在待复核中，已计入处理结果`, {
                within: QUEUE,
              })
              await app.waitForText('通过 1 · 拒绝 0 · 跳过（不扣费） 0', { within: QUEUE })
              assert.equal(await sent(), 1)
            } else {
              await app.waitForText(`「${company}」的复核结果未知：重新读取后仍在待复核中，可再次决策`, {
                within: QUEUE,
              })
              await app.waitForText(company, { within: `${QUEUE} .rq-lead-name` })
              assert.equal(await sent(), 1)
              assert.equal(app.dataService.workspace.company(lead.company_id).status, 'needs_review')
              await act()
              await app.waitForText('通过 1 · 拒绝 0 · 跳过（不扣费） 0', { within: QUEUE })
              assert.equal(await sent(), 2)
            }
            assert.equal(app.dataService.workspace.company(lead.company_id).status, 'untouched')
            await app.saveScreenshot(`review-queue-unknown-outcome-${shot}-summary`)
            await closeQueue()
          } finally {
            app.dataService.setSwitches({ writes: null })
            await fetch(`${app.dataService.url}/__fake/routes`, { method: 'DELETE' })
          }
        },
      ),
    )
  }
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
        await showAllLeads()
        await app.clickText('背调', { within: '[aria-label="批量操作"]' })
        await app.waitForText('将为 4 条线索依次发起联网背景调查，评估合作风险。')
        await app.waitForText('预计消耗：4 家 × 标准档 50 credits')
        await app.clickText('开始调查')
        await app.waitForText('背调发起完成：', { exact: false, timeoutMs: 30_000 })
        await app.waitForText('失败 1', { exact: false })
        await app.waitForText(`${rejected.company_name}：`, { exact: false })
        // Where the run was started, over a full page of leads: not below the table, out of sight.
        assert.ok(await inView('[aria-label="背调汇总"]'), 'the summary in view')
        await screenshotPainted(app, 'basket-bulk-check-summary')
        const runs = await requestsTo(app, '/api/v1/profiling/run')
        assert.deepEqual(
          runs.map((r) => r.body.company_id),
          chosen.map((c) => c.company_id),
        )
      },
    ),
  )

  /** The filters cleared: a full page of leads, the table longer than the window. */
  async function showAllLeads() {
    await app.clickText('清除全部')
    await app.waitFor(
      () => app.run(() => document.querySelectorAll('.leads-view tbody tr[data-row-id]').length === 20),
      { what: 'a full page of leads' },
    )
  }

  /** Whether the whole of a region is inside the window with nothing over its middle. */
  function inView(css) {
    return app.run((selector) => {
      const el = document.querySelector(selector)
      if (!el) return false
      const r = el.getBoundingClientRect()
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)
      return r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth && el.contains(hit)
    }, css)
  }

  /** Leads of the workspace that no other lead's name contains and that no run is busy with. */
  function freshLeads(condition, count) {
    const ws = app.dataService.workspace
    const busy = new Set(ws.inFlight().map((t) => t.company_id))
    const found = ws.companies.filter(
      (c) =>
        !c.picked &&
        !busy.has(c.company_id) &&
        condition(c) &&
        ws.companies.filter((o) => o.company_name.includes(c.company_name)).length === 1,
    )
    assert.ok(found.length >= count, `the workspace has ${count} such leads`)
    for (const c of found.slice(0, count)) c.picked = true
    return found.slice(0, count)
  }

  async function emptyBasket() {
    if (!(await app.textVisible('已选', { exact: false, within: '[aria-label="批量操作"]' }))) return
    await clickCss(app, '[aria-label="批量操作"] .basket-button')
    await app.clickText('清空', { within: '[aria-label="待发清单面板"]' })
    await app.clickLabel('关闭待发清单')
  }

  it(
    'mines the contacts of four leads, one of them mined lately, and follows them to the end',
    withScreenshot(
      () => app,
      'basket-bulk-mining',
      async () => {
        await emptyBasket()
        const ws = app.dataService.workspace
        const fresh = freshLeads(
          (c) => c.status === 'untouched' && !c.contact_mined && enrichFate(c.company_id) === 'found',
          3,
        )
        const [lately] = freshLeads(
          (c) =>
            c.status === 'untouched' && c.contact_mined && ws.now() - Date.parse(c.contact_mined_at) < 86_400_000 * 20,
          1,
        )
        const chosen = [...fresh, lately]
        for (const lead of chosen) await checkLeadByName(app, lead)
        await showAllLeads()
        await app.clickText('挖掘', { within: '[aria-label="批量操作"]' })
        await app.waitForText('将为 4 条线索依次发起联系人挖掘，抓取官网邮箱并识别采购决策人。')
        await app.clickText('开始挖掘')
        await app.waitForText('挖掘发起完成：已提交 3 · 复用 1（30 天内已挖） · 在跑 0 · 失败 0', {
          exact: false,
          timeoutMs: 30_000,
        })
        await app.waitForText(`${lately.company_name}：已挖`)
        assert.ok(await inView('[aria-label="挖掘汇总"]'), 'the summary in view')
        const runs = await requestsTo(app, '/api/v1/leads/enrich/run')
        assert.deepEqual(
          runs.map((r) => r.body),
          chosen.map((c) => ({ company_id: c.company_id, force: false })),
        )
        for (const lead of fresh) ws.finishTask(ws.inFlight().find((t) => t.company_id === lead.company_id).task_id)
        await app.clickText('刷新状态')
        for (const lead of fresh) await app.waitForText(`${lead.company_name}：已挖`)
        await app.saveScreenshot('basket-bulk-mining-summary')
        await app.clickLabel('关闭挖掘汇总')
      },
    ),
  )

  it(
    'ignores the ignorable leads of the basket and keeps the one the service refused',
    withScreenshot(
      () => app,
      'basket-bulk-ignore',
      async () => {
        await emptyBasket()
        const ignorable = freshLeads((c) => c.status === 'untouched', 3)
        const [mailed] = freshLeads((c) => c.status === 'sent', 1)
        for (const lead of [...ignorable, mailed]) await checkLeadByName(app, lead)
        // Mailed meanwhile by someone else: the service refuses to set it aside.
        const refused = app.dataService.workspace.company(ignorable[2].company_id)
        refused.status = 'sent'
        await app.clickText('忽略', { within: '[aria-label="批量操作"]' })
        await app.waitForText('忽略 3 条线索？')
        await app.clickText('不相关', { within: '[role="dialog"]' })
        await app.clickText('确认忽略')
        await app.waitForText('已忽略 2 条，1 条未生效（已发送/序列中/不存在）')
        await app.waitForText('已选 2')
        const ignored = await requestsTo(app, '/api/v1/leads/ignore')
        assert.deepEqual(
          ignored.map((r) => r.body),
          ignorable.map((c) => ({ company_id: c.company_id, reason: 'not_relevant' })),
        )
        const basket = await app.run(() => JSON.parse(localStorage.getItem('quon.leads.selection-basket.v1')))
        assert.deepEqual(
          basket.map((entry) => entry.id ?? entry),
          [ignorable[2].company_id, mailed.company_id],
        )
      },
    ),
  )
})
