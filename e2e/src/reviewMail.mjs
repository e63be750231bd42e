// Helpers of the review, basket and mail scenarios: element counts, the fake's request log and
// the fake workspace's own records.

/** How many shown elements match a CSS selector. */
export function countCss(app, selector) {
  return app.run(
    (css) => [...document.querySelectorAll(css)].filter((el) => el.getClientRects().length > 0).length,
    selector,
  )
}

/** The requests the page sent to a data-service path, oldest first. */
export async function requestsTo(app, path) {
  return (await fetch(`${app.dataService.url}/__fake/requests?path=${encodeURIComponent(path)}`)).json()
}

/** What the fake recorded as sent by each enrolment. */
export async function enrolments(app) {
  return (await fetch(`${app.dataService.url}/__fake/workspace/mail/enrolments`)).json()
}
