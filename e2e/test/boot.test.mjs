// The first end-to-end scenarios: the page boots and shows the window; a revision frame of the data
// service reaches the page's dispatcher; a data-service request carries the stored token.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startApp, windowVisible, withScreenshot } from '../src/harness.mjs'

const E2E_TOKEN = 'ds-token-e2e'

function postControl(base, action, body) {
  return fetch(`${base}/__fake/${action}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  }).then((r) => r.json())
}

describe('the program with its page', { timeout: 180_000 }, () => {
  let app = null
  before(async () => {
    app = await startApp()
  })
  after(async () => {
    await app?.close()
  })

  it(
    'boots the page and shows the window',
    withScreenshot(
      () => app,
      'boots-and-shows-window',
      async () => {
        await app.waitFor(
          () =>
            app.run(
              () =>
                Boolean(document.querySelector('[data-testid="app-root"]')) &&
                !document.getElementById('startup-splash'),
            ),
          { what: 'the mounted page without its splash' },
        )
        const page = await app.run(() => ({
          lang: document.documentElement.lang,
          title: document.title,
          bridge: typeof window.__QUON__?.invoke,
          automation: Boolean(window.__QUON_AUTOMATION__),
        }))
        assert.deepEqual(page, { lang: 'zh-CN', title: 'quon', bridge: 'function', automation: true })
        await app.waitFor(() => windowVisible(app.display, 'Quon Desktop'), { what: 'a visible window "Quon Desktop"' })
        const png = Buffer.from(await app.session.takeScreenshot(), 'base64')
        assert.ok(png.length > 1000, 'the screenshot holds an image')
      },
    ),
  )

  it(
    "delivers a revision frame of the data service to the page's dispatcher",
    withScreenshot(
      () => app,
      'revision-frame-reaches-dispatcher',
      async () => {
        // The stream alone is under test here: the data service accepts it without a token, so the
        // scenario does not depend on the vault (the next scenario covers the stored token).
        await postControl(app.dataService.url, 'state', { requireToken: false })
        await app.run(() => window.__QUON_AUTOMATION__.revision.start())
        await app.waitFor(
          async () => (await fetch(`${app.dataService.url}/__fake/streams`).then((r) => r.json())).streams > 0,
          { what: 'the native revision stream to connect to the fake data service' },
        )
        await app.waitFor(() => app.run(() => window.__QUON_AUTOMATION__.revision.snapshot().bridgeState === 'live'), {
          what: 'the dispatcher to hear that the stream is live',
        })

        await postControl(app.dataService.url, 'revision', { domain: 'mail', revision: 1 })
        const events = await app.waitFor(
          async () => {
            const seen = await app.run(() => window.__QUON_AUTOMATION__.revision.dirtyEvents())
            return seen.length > 0 ? seen : null
          },
          { what: 'a dispatch of the revision frame' },
        )
        assert.equal(events.length, 1)

        await postControl(app.dataService.url, 'revision', { domain: 'leads', revision: 41 })
        await app.waitFor(() => app.run(() => window.__QUON_AUTOMATION__.revision.snapshot().baseline?.leads === 41), {
          what: 'the leads baseline to follow the frame',
        })
        await postControl(app.dataService.url, 'state', { requireToken: true })
      },
    ),
  )

  it(
    'sends a data-service request through useDataService with the stored token',
    withScreenshot(
      () => app,
      'data-service-request-with-token',
      async () => {
        await fetch(`${app.dataService.url}/__fake/requests`, { method: 'DELETE' })
        const stored = await app.run(async (token) => {
          try {
            await window.__QUON_AUTOMATION__.secureStore.setDataToken(token)
            return { ok: true }
          } catch (error) {
            return { ok: false, error: String(error) }
          }
        }, E2E_TOKEN)
        assert.ok(stored.ok, stored.error)
        const answer = await app.run(() => window.__QUON_AUTOMATION__.dataService.getData('/api/v1/workspace/revision'))
        assert.deepEqual(answer, { revisions: { tasks: 12, leads: 41 } })
        const log = await fetch(`${app.dataService.url}/__fake/requests?path=/api/v1/workspace/revision`).then((r) =>
          r.json(),
        )
        assert.equal(log.length, 1)
        assert.equal(log[0].method, 'GET')
        assert.equal(log[0].headers.authorization, `Bearer ${E2E_TOKEN}`)

        const view = await app.run(() => window.__QUON_AUTOMATION__.dataService.fetchView('task_board'))
        assert.equal(view.type, 'task_board')
        assert.ok(view.data.tasks.length > 0 && view.data.tasks.every((task) => typeof task.task_id === 'string'))
      },
    ),
  )
})
