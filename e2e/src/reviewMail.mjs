// Helpers of the review, basket and mail scenarios: element counts, the fake's request log and
// the fake workspace's own records.

export { nextFrames } from './harness.mjs'

/** How many shown elements match a CSS selector. */
export function countCss(app, selector) {
  return app.run(
    (css) => [...document.querySelectorAll(css)].filter((el) => el.getClientRects().length > 0).length,
    selector,
  )
}

/** Waits until the layout is up and the start-up skeleton over it has gone. */
export async function waitForWorkbench(app) {
  await app.waitForText('工作台', { timeoutMs: 60_000 })
  await app.waitFor(() => app.run(() => !document.querySelector('.boot-skeleton')), {
    timeoutMs: 60_000,
    what: 'the start-up skeleton to go',
  })
}

/** The requests the page sent to a data-service path, oldest first. */
export async function requestsTo(app, path) {
  return (await fetch(`${app.dataService.url}/__fake/requests?path=${encodeURIComponent(path)}`)).json()
}

/** The requests the page sent to paths beginning with a prefix, oldest first. */
export async function requestsUnder(app, prefix) {
  const log = await (await fetch(`${app.dataService.url}/__fake/requests`)).json()
  return log.filter((entry) => entry.path.startsWith(prefix))
}

/** What the fake recorded as sent by each enrolment. */
export async function enrolments(app) {
  return (await fetch(`${app.dataService.url}/__fake/workspace/mail/enrolments`)).json()
}

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf'

/** Clicks the first shown element matching a CSS selector, as a person would. */
export async function clickCss(app, selector, { timeoutMs = 20_000 } = {}) {
  const found = await app.waitFor(
    () =>
      app.session.executeScript(
        `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.getClientRects().length > 0)
         return el ?? null`,
        [selector],
      ),
    { timeoutMs, what: `an element ${selector}` },
  )
  await app.session.elementClick(found[ELEMENT_KEY])
}

/** Puts a lead into the basket the way a person finds one: by searching its name and checking its row. */
export async function checkLeadByName(app, company) {
  const search = await app.fillField('搜索线索（公司名/域名/决策人姓名/邮箱）', company.company_name)
  await app.session.elementSendKeys(search, '\uE007') // Enter
  const box = `.leads-view tr[data-row-id="${company.company_id}"] input[type="checkbox"]`
  await clickCss(app, box)
  await app.waitFor(() => app.run((css) => document.querySelector(css)?.checked === true, box), {
    what: `${company.company_name} checked`,
  })
}

/** Presses a key where the focus is, as a person would (WebDriver key codes, e.g. '\uE00C' for Escape). */
export async function pressKey(app, key) {
  const active = await app.session.getActiveElement()
  await app.session.elementSendKeys(active[ELEMENT_KEY], key)
}
