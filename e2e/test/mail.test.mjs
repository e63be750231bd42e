// The mail view as a person uses it: the overview panels, the sent mail page after page, the
// replies, and pausing and resuming a follow-up sequence, against the fake workspace's mail.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { postControl, startControllerHome, withScreenshot } from '../src/harness.mjs'
import { countCss, nextFrames, requestsTo, waitForWorkbench } from '../src/reviewMail.mjs'

const STANDARD = '.sequence-card[aria-label^="标准节奏"]'
const AGGRESSIVE = '.sequence-card[aria-label^="深度跟进"]'
const DRAWER = 'aside.drawer'

describe('the mail view', { timeout: 300_000 }, () => {
  let app = null
  before(async () => {
    app = await startControllerHome({ paired: true })
    await waitForWorkbench(app)
  })
  after(async () => {
    await app?.close()
  })

  it(
    'opens on the overview with the status, domain and weekly panels',
    withScreenshot(
      () => app,
      'mail-overview',
      async () => {
        await app.clickText('邮件', { within: '[aria-label="工作台导航"]' })
        await app.waitForText('邮件状态', { timeoutMs: 30_000 })
        await app.waitForText('域名健康')
        await app.waitForText('本周概览')
        await app.waitForText('go.haishu-cnc.com', { exact: false })
        await app.waitForText('已暂停')
        await nextFrames(app)
      },
    ),
  )

  it(
    'pages through the sent mail fifty at a time',
    withScreenshot(
      () => app,
      'mail-sent-pages',
      async () => {
        const { total } = await (await fetch(`${app.dataService.url}/api/v1/mail/outbox?offset=0&limit=1`)).json()
        assert.ok(total > 100, `the workspace holds ${total} sent messages`)
        await app.clickText('已发', { within: '[role="tablist"]' })
        await app.waitFor(async () => (await countCss(app, '.sent-card')) === 50, {
          what: 'the first 50 sent messages',
        })
        for (const shown of [100, Math.min(150, total)]) {
          await app.clickText(`加载更多（${total} 封）`)
          await app.waitFor(async () => (await countCss(app, '.sent-card')) === shown, {
            what: `${shown} sent messages`,
          })
        }
        const offsets = (await requestsTo(app, '/api/v1/mail/outbox')).map((r) => r.query.offset)
        assert.deepEqual(offsets, ['0', '0', '50', '100'])
      },
    ),
  )

  it(
    'shows human and automatic replies and opens the lead of one',
    withScreenshot(
      () => app,
      'mail-replies',
      async () => {
        await app.clickText('回复', { within: '[role="tablist"]' })
        await app.waitForText('条回复', { exact: false })
        await app.waitForText('真人回复')
        await app.waitForText('自动回复')
        // A person's reply opens its lead: the drawer names the company, not the sender's address,
        // and its timeline holds the reply.
        const { replies } = await (await fetch(`${app.dataService.url}/api/v1/mail/replies?limit=100`)).json()
        const index = replies.findIndex((r) => r.classification === 'human')
        const reply = replies[index]
        const company = app.dataService.workspace.company(reply.company_id)
        await app.clickText('查看线索', { within: `article.reply-card:nth-of-type(${index + 1})` })
        await app.waitForText(company.company_name, { within: DRAWER })
        await app.waitForTextGone('加载线索详情中…', { within: DRAWER })
        await app.waitForText('收到回复', { within: DRAWER })
        await app.waitForText(reply.body_text.split('\n')[0], { within: DRAWER, exact: false })
        await app.saveScreenshot('mail-reply-lead')
        await app.clickLabel('关闭下钻')
      },
    ),
  )

  it(
    'pauses and resumes a whole sequence, and says so when the service refuses',
    withScreenshot(
      () => app,
      'mail-sequences',
      async () => {
        await app.clickText('序列', { within: '[role="tablist"]' })
        const card = '.sequence-card[aria-label^="深度跟进"]'
        await app.waitForText('暂停', { within: card })
        await app.clickText('暂停', { within: card })
        await app.waitForTextGone('暂停', { within: card })
        await app.waitForText('恢复', { within: card })
        const paused = await (await fetch(`${app.dataService.url}/api/v1/mail/sequences`)).json()
        assert.equal(paused.sequences.find((s) => s.sequence_id === 'aggressive-7step').status_counts.active, 0)

        await postControl(app.dataService.url, 'routes', {
          method: 'POST',
          path: '/api/v1/mail/sequence/resume',
          status: 503,
          body: { detail: '发信引擎维护中' },
          times: 1,
        })
        await app.clickText('恢复', { within: card })
        await app.waitForText('发信引擎维护中', { exact: false })
        await app.saveScreenshot('mail-sequences-refused')
        await app.clickText('知道了')
        await app.clickText('恢复', { within: card })
        await app.waitForText('暂停', { within: card })

        await app.clickText('名单', { within: card, exact: false })
        await app.waitForText('查看步骤', { within: card })
        await app.clickText('查看步骤', { within: card })
        await app.waitForText('第 1 步', { within: card })
      },
    ),
  )
})

describe('the mail view’s writes answered without a body', { timeout: 300_000 }, () => {
  let app = null
  before(async () => {
    app = await startControllerHome({ paired: true })
    await waitForWorkbench(app)
    await app.clickText('邮件', { within: '[aria-label="工作台导航"]' })
    await app.clickText('序列', { within: '[role="tablist"]' })
    await app.waitForText('名单', { within: STANDARD, exact: false, timeoutMs: 30_000 })
    await app.clickText('名单', { within: STANDARD, exact: false })
    await app.waitForText('查看步骤', { within: STANDARD })
  })
  after(async () => {
    await app?.close()
  })

  const fake = async (path) => (await fetch(`${app.dataService.url}${path}`)).json()
  const counts = async (id) =>
    (await fake('/api/v1/mail/sequences')).sequences.find((s) => s.sequence_id === id).status_counts
  /** Active members of the standard sequence, as the service holds them now. */
  const activeMembers = async () =>
    (await fake('/api/v1/mail/sequences?sequence_id=standard-4step')).members.filter((m) => m.status === 'active')
  const row = (member) => `${STANDARD} tr[data-lead-id="${member.lead_id}"]`
  const rowShown = (member) => app.run((css) => document.querySelector(css) !== null, row(member))

  async function removeMember(member, choice) {
    await app.clickText('移出', { within: row(member) })
    await app.waitForText('确认移除？', { within: row(member) })
    await app.run((css) => document.querySelector(css).scrollIntoView({ block: 'center' }), row(member))
    await app.saveScreenshot('mail-remove-armed')
    await app.clickText(choice, { within: row(member) })
    await app.waitFor(async () => !(await rowShown(member)), { what: `${member.company_name} gone from the list` })
  }

  // Each write acts, is answered 204 or 200 without a body, and the view shows it done.
  const WRITES = [
    {
      what: 'pausing a sequence',
      write: 'POST /api/v1/mail/sequence/pause',
      answer: 204,
      async act() {
        await app.clickText('暂停', { within: AGGRESSIVE })
        await app.waitForText('恢复', { within: AGGRESSIVE })
        await app.waitForTextGone('暂停', { within: AGGRESSIVE })
        assert.equal((await counts('aggressive-7step')).active, 0)
      },
    },
    {
      what: 'resuming it',
      write: 'POST /api/v1/mail/sequence/resume',
      answer: 'empty',
      async act() {
        await app.clickText('恢复', { within: AGGRESSIVE })
        await app.waitForText('暂停', { within: AGGRESSIVE })
        await app.waitForTextGone('恢复', { within: AGGRESSIVE })
        assert.equal((await counts('aggressive-7step')).paused, 0)
      },
    },
    {
      what: 'removing a member',
      write: 'POST /api/v1/mail/sequence/remove-lead',
      answer: 204,
      async act() {
        const [member] = await activeMembers()
        await removeMember(member, '仅移出')
        return { sequence_id: 'standard-4step', lead_id: member.lead_id }
      },
    },
    {
      what: 'removing and suppressing a member',
      write: 'POST /api/v1/mail/sequence/remove-lead',
      answer: 'empty',
      async act() {
        const [member] = await activeMembers()
        await removeMember(member, '并抑制')
        assert.equal(app.dataService.workspace.company(member.lead_id).status, 'suppressed')
        return { sequence_id: 'standard-4step', lead_id: member.lead_id, suppress: true }
      },
    },
  ]

  it(
    'takes pauses, resumes and removals answered 204 or empty as done, each sent once',
    withScreenshot(
      () => app,
      'mail-writes-no-body',
      async () => {
        for (const { what, write, answer, act } of WRITES) {
          const path = write.split(' ')[1]
          const before = (await requestsTo(app, path)).length
          app.dataService.setSwitches({ writes: { [write]: answer } })
          const body = await act()
          const sent = (await requestsTo(app, path)).slice(before)
          assert.equal(sent.length, 1, `${what}: sent once`)
          if (body) assert.deepEqual(sent[0].body, body, `${what}: its body`)
          assert.equal(await app.textVisible('知道了'), false, `${what}: no failure shown`)
          app.dataService.setSwitches({ writes: null })
        }
      },
    ),
  )
})
