// The mail view as a person uses it: the overview panels, the sent mail page after page, the
// replies, and pausing and resuming a follow-up sequence, against the fake workspace's mail.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { postControl, startControllerHome, withScreenshot } from '../src/harness.mjs'
import { countCss, nextFrames, requestsTo, waitForWorkbench } from '../src/reviewMail.mjs'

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
        await app.clickText('查看线索')
        await app.waitFor(() => app.queryLabel('线索详情'), { what: 'the lead drill-down to open' })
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
