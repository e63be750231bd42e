// Helpers for the work-list scenarios: rows as the page shows them, the fake workspace's controls,
// and pointer moves and clicks at a place inside an element (WebDriver actions).
import { nextFrames, postControl } from './harness.mjs'

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf'

/** The element id of the first shown element matching a CSS selector (any, for the options of a select), or null. */
export async function findCss(app, selector) {
  const found = await app.session.executeScript(
    `const el = document.querySelector(arguments[0])
     return el && (el instanceof HTMLOptionElement || el.getClientRects().length > 0) ? el : null`,
    [selector],
  )
  return found && typeof found === 'object' ? found[ELEMENT_KEY] : null
}

export async function waitCss(app, selector, { timeoutMs = 20_000 } = {}) {
  return app.waitFor(() => findCss(app, selector), { timeoutMs, what: `an element ${selector}` })
}

/** Types keys into the element matching the selector (WebDriver key codes for arrows and Enter). */
export async function pressKeys(app, selector, keys) {
  await app.session.elementSendKeys(await waitCss(app, selector), keys)
}
export const KEY = { down: '\uE015', enter: '\uE007' }

/** Clicks the element matching the selector, as a person would. */
export async function clickCss(app, selector, options) {
  await app.session.elementClick(await waitCss(app, selector, options))
}

async function pointer(app, id, x, y, click) {
  // Actions do not scroll: bring the element into the middle of its scrolling box first.
  await app.session.executeScript('arguments[0].scrollIntoView({ block: "center", inline: "center" })', [
    { [ELEMENT_KEY]: id },
  ])
  const actions = [
    { type: 'pointerMove', duration: 0, origin: { [ELEMENT_KEY]: id }, x: Math.round(x), y: Math.round(y) },
  ]
  if (click) actions.push({ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 })
  await app.session.performActions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }])
  await app.session.releaseActions()
}

/** Moves the mouse to (x, y) from the element's centre, in CSS pixels. */
export const pointAt = (app, id, x = 0, y = 0) => pointer(app, id, x, y, false)
/** Clicks at (x, y) from the element's centre, in CSS pixels. */
export const clickAt = (app, id, x = 0, y = 0) => pointer(app, id, x, y, true)

/** The rows a list view shows: id and the text of each cell. */
export function shownRows(app, view) {
  return app.run(
    (viewSelector) =>
      [...document.querySelectorAll(`${viewSelector} tbody tr[data-row-id]`)].map((tr) => ({
        id: tr.dataset.rowId,
        cells: [...tr.querySelectorAll('td')].map((td) => td.innerText.replace(/\s+/g, ' ').trim()),
      })),
    view,
  )
}

/** Waits until the view shows rows for which `check(rows)` holds; answers the rows. */
export async function waitRows(app, view, check, what, { timeoutMs = 20_000 } = {}) {
  let rows = []
  await app.waitFor(
    async () => {
      rows = await shownRows(app, view)
      return rows.length > 0 && check(rows)
    },
    { timeoutMs, what },
  )
  return rows
}

/** What the fake workspace holds now: simulated time, counts, tasks in flight, pending events. */
export async function workspaceState(app) {
  return (await fetch(`${app.dataService.url}/__fake/workspace`)).json()
}

/** Makes a task of the fake workspace finish now (its remaining leads arrive with it). */
export const finishTask = (app, taskId) => postControl(app.dataService.url, 'workspace/finish', { task_id: taskId })

/** The queries the page sent to a data-service path, oldest first. */
export async function sentQueries(app, path) {
  const log = await (await fetch(`${app.dataService.url}/__fake/requests?path=${encodeURIComponent(path)}`)).json()
  return log.map((entry) => entry.rawQuery)
}

/** Starts recording whether an element matching the selector ever appears (checked with `seen`). */
export function watchFor(app, key, selector) {
  return app.run(
    (name, css) => {
      window.__listsSeen = window.__listsSeen ?? {}
      window.__listsSeen[name] = Boolean(document.querySelector(css))
      const observer = new MutationObserver(() => {
        if (document.querySelector(css)) {
          window.__listsSeen[name] = true
          observer.disconnect()
        }
      })
      observer.observe(document.body, { childList: true, subtree: true })
    },
    key,
    selector,
  )
}

export const seen = (app, key) => app.run((name) => Boolean(window.__listsSeen?.[name]), key)

/** Saves a screenshot once the page has painted what it shows now. */
export async function screenshotPainted(app, name) {
  await nextFrames(app)
  return app.saveScreenshot(name)
}

/** Waits until the page has stopped talking to the data service (its request log stays the same for a while). */
export async function settle(app, stepMs = 200) {
  let last = -1
  let quiet = 0
  while (quiet < 3) {
    const count = (await (await fetch(`${app.dataService.url}/__fake/requests`)).json()).length
    quiet = count === last ? quiet + 1 : 0
    last = count
    await new Promise((resolve) => setTimeout(resolve, stepMs))
  }
}
