// The work views as a person sees them on a small and on a common screen: the drill-down drawer
// lies over the view instead of squeezing it, the tables fit without scrolling sideways and keep
// their header in view, the drawer keeps its own header and closes on Escape, dialogs fit the
// window, and keyboard focus shows in both themes.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { KEYS, startControllerHome, withScreenshot } from '../src/harness.mjs'
import { clickCss, screenshotPainted, waitCss, waitRows } from '../src/lists.mjs'

// The common size first: the views mount there and must follow the window when it shrinks.
const SIZES = [
  [1280, 800],
  [1024, 700],
]
const VIEWS = [
  { name: 'leads', nav: '线索', root: '.leads-view' },
  { name: 'tasks', nav: '任务', root: '.tasks-view' },
]
const LEADS = VIEWS[0]
const DRAWER = 'aside.drawer'
// The narrowest a work view may get with the drawer open: its table's columns still fit.
const USABLE_VIEW_WIDTH = 720
/** An element id as a script argument. */
const elementArg = (id) => ({ 'element-6066-11e4-a52e-4f735466cecf': id })

/**
 * What a person would call broken in a view, measured in the page: how far its table or the view
 * scrolls sideways, the header cells whose text is cut, and the texts of the view's header and
 * tool bars that break over more than one line.
 */
function measureView(root) {
  const view = document.querySelector(root)
  const host = view.closest('.kept-view, .view-host')
  const table = view.querySelector('table.data-table')
  const tableOverflow = table ? table.getBoundingClientRect().width - table.parentElement.clientWidth : 0
  const cutHeaders = table
    ? [...table.querySelectorAll('thead th')].filter((th) => th.scrollWidth > th.clientWidth).map((th) => th.innerText)
    : []
  const brokenTexts = []
  for (const bar of view.querySelectorAll('.view-header, .filter-bar')) {
    const walker = document.createTreeWalker(bar, NodeFilter.SHOW_TEXT)
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue
      const range = document.createRange()
      range.selectNodeContents(node)
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)))
      if (lines.size > 1) brokenTexts.push(node.textContent.trim())
    }
  }
  return {
    viewWidth: host.clientWidth,
    sideways: Math.max(Math.round(tableOverflow), host.scrollWidth - host.clientWidth),
    cutHeaders,
    brokenTexts,
  }
}

/** The box of the first element matching the selector, as plain numbers. */
function boxOf(selector) {
  const el = document.querySelector(selector)
  if (!el) return null
  const { top, bottom, left, right, width, height } = el.getBoundingClientRect()
  return { top, bottom, left, right, width, height }
}

/** Whether a person sees the element: it is the topmost thing at its own centre. */
function seenAtCentre(selector) {
  const el = document.querySelector(selector)
  if (!el) return false
  const box = el.getBoundingClientRect()
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
  return hit !== null && (hit === el || el.contains(hit))
}

/** The relative luminance of an sRGB colour (WCAG). */
function luminance([r, g, b]) {
  const lin = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4)
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)
}

function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

describe('the work views on a small and a common screen', { timeout: 300_000 }, () => {
  let app = null

  async function showView(view) {
    await app.clickText(view.nav, { within: 'nav' })
    await waitRows(app, view.root, (rows) => rows.length > 0, `rows of the ${view.name} view`)
  }

  /**
   * What measureView finds once the view has followed the window (its table re-divides its columns
   * a frame after a resize): the first fault-free measurement, or the last one when none comes.
   */
  async function settledLayout(view) {
    let last = null
    await app
      .waitFor(
        async () => {
          const { sideways, cutHeaders, brokenTexts } = await app.run(measureView, view.root)
          last = { sideways, cutHeaders, brokenTexts }
          return sideways <= 0 && cutHeaders.length === 0 && brokenTexts.length === 0
        },
        { what: `the ${view.name} view to fit` },
      )
      .catch(() => {})
    return last
  }

  /** The colours along a horizontal line of the window as painted now (device pixels). */
  async function paintedLine(line) {
    const png = await app.session.takeScreenshot()
    return app.run(
      async (data, { y, x0, x1 }) => {
        const image = new Image()
        image.src = `data:image/png;base64,${data}`
        await image.decode()
        const canvas = document.createElement('canvas')
        canvas.width = image.width
        canvas.height = image.height
        const context = canvas.getContext('2d')
        context.drawImage(image, 0, 0)
        const scale = window.devicePixelRatio || 1
        const pixels = context.getImageData(
          Math.round(x0 * scale),
          Math.round(y * scale),
          Math.round((x1 - x0) * scale),
          1,
        )
        const colours = []
        for (let i = 0; i < pixels.data.length; i += 4) colours.push([...pixels.data.slice(i, i + 3)])
        return colours
      },
      png,
      line,
    )
  }

  /**
   * How strongly the focus ring stands out: the element is painted unfocused and then focused from
   * the keyboard (Shift+Tab from the element after it), and the colours along the line where its
   * ring belongs are compared; the median contrast is the answer.
   */
  async function ringContrast({ target, next, line }) {
    await app.run(() => document.activeElement?.blur())
    await app.run(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
    const sample = await app.run(line, target)
    const before = await paintedLine(sample)
    await app.run((selector) => document.querySelector(selector).focus(), next)
    await app.pressKeys(KEYS.shift, KEYS.tab)
    assert.ok(
      await app.run((selector) => document.activeElement === document.querySelector(selector), target),
      `Shift+Tab focuses ${target}`,
    )
    await app.run(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
    const focused = await paintedLine(sample)
    const ratios = before.map((colour, i) => contrast(colour, focused[i])).sort((a, b) => a - b)
    return ratios[Math.floor(ratios.length / 2)]
  }

  before(async () => {
    // An earlier local log-in: the page reconnects and opens the layout on the leads.
    app = await startControllerHome({ paired: true })
    await app.waitForText('工作台', { timeoutMs: 60_000 })
  })
  after(async () => {
    await app?.close()
  })

  it(
    'fits the lead and task tables to the window, every header whole and on one line',
    withScreenshot(
      () => app,
      'layout-tables',
      async () => {
        for (const [width, height] of SIZES) {
          await app.setWindowSize(width, height)
          for (const view of VIEWS) {
            await showView(view)
            assert.deepEqual(
              await settledLayout(view),
              { sideways: 0, cutHeaders: [], brokenTexts: [] },
              `the ${view.name} view at ${width} × ${height}`,
            )
          }
        }
      },
    ),
  )

  it(
    "fits the mail overview's domain-health card without scrolling sideways",
    withScreenshot(
      () => app,
      'layout-mail-overview',
      async () => {
        await app.clickText('邮件', { within: 'nav' })
        const table = '[aria-label="域名健康"] .table-wrap'
        for (const [width, height] of SIZES) {
          await app.setWindowSize(width, height)
          await waitCss(app, `${table} tbody tr`)
          const overflow = await app.run((css) => {
            const wrap = document.querySelector(css)
            return wrap.scrollWidth - wrap.clientWidth
          }, table)
          assert.equal(overflow, 0, `the domain-health table at ${width} × ${height}`)
        }
      },
    ),
  )

  it(
    'lays the drawer over the view where both do not fit, so the view keeps its width and the quadrant its shape',
    withScreenshot(
      () => app,
      'layout-drawer-over-view',
      async () => {
        for (const [width, height] of SIZES) {
          await app.setWindowSize(width, height)
          await showView(LEADS)
          await settledLayout(LEADS)
          const alone = await app.run(measureView, LEADS.root)
          await clickCss(app, `${LEADS.root} tbody tr[data-row-id] td:nth-child(2)`)
          await app.waitForTextGone('加载线索详情中…', { within: DRAWER })
          const beside = await app.run(measureView, LEADS.root)
          assert.ok(beside.viewWidth >= USABLE_VIEW_WIDTH, `the view keeps ${beside.viewWidth} px at ${width} px`)
          assert.deepEqual(
            { viewWidth: beside.viewWidth, sideways: beside.sideways, brokenTexts: beside.brokenTexts },
            { viewWidth: alone.viewWidth, sideways: 0, brokenTexts: [] },
            `the leads view with the drawer open at ${width} × ${height}`,
          )
          const drawer = await app.run(boxOf, DRAWER)
          assert.equal(Math.round(drawer.right), width, 'the drawer reaches the window edge')
          await screenshotPainted(app, `layout-drawer-${width}`)

          await app.clickText('象限', { within: LEADS.root })
          const chart = await app.waitFor(() => app.run(boxOf, `${LEADS.root} .chart-stack`), { what: 'the quadrant' })
          assert.ok(Math.abs(chart.width / chart.height - 720 / 508) < 0.01, 'the quadrant keeps its aspect')
          assert.equal(Math.round(chart.width), 720, 'the quadrant is drawn at full size beside the drawer')
          const labels = await app.waitFor(
            () =>
              app.run((root) => {
                const frame = document.querySelector(`${root} .chart-stack`).getBoundingClientRect()
                const shown = [...document.querySelectorAll(`${root} .region-label`)].filter((label) => {
                  const box = label.getBoundingClientRect()
                  return box.width > 0 && box.left >= frame.left && box.right <= frame.right
                })
                return shown.length === 4 && shown.map((label) => label.textContent.trim())
              }, LEADS.root),
            { what: 'the four region labels inside the chart' },
          )
          assert.deepEqual(labels.sort(), ['优先开发', '暂缓接触', '维持观察', '谨慎评估'].sort())
          await app.clickText('列表', { within: LEADS.root })
          await app.clickLabel('关闭下钻')
          await app.waitFor(() => app.run((css) => !document.querySelector(css), DRAWER), {
            what: 'the drawer to close',
          })
        }
      },
    ),
  )

  it(
    'keeps the table header at the top while the list scrolls, and the batch bar in view while rows are checked',
    withScreenshot(
      () => app,
      'layout-sticky',
      async () => {
        await app.setWindowSize(1024, 700)
        // The task board's ten rows fit a 700 px window; the leads list is the one that scrolls.
        for (const view of [LEADS]) {
          await showView(view)
          const offsets = await app.run((root) => {
            const host = document.querySelector(root).closest('.kept-view, .view-host')
            host.scrollTop = 400
            return new Promise((resolve) =>
              requestAnimationFrame(() => {
                const th = document.querySelector(`${root} thead th`).getBoundingClientRect()
                resolve({ scrolled: host.scrollTop, header: Math.round(th.top - host.getBoundingClientRect().top) })
              }),
            )
          }, view.root)
          assert.ok(offsets.scrolled > 100, `the ${view.name} list scrolls at 700 px`)
          assert.equal(offsets.header, 0, `the ${view.name} table header stays at the top`)
        }
        // A kept view is where the user left it after a visit to the other one.
        const scrolledLeads = () =>
          app.run((root) => document.querySelector(root).closest('.kept-view, .view-host').scrollTop, LEADS.root)
        const place = await scrolledLeads()
        await showView(VIEWS[1])
        await showView(LEADS)
        assert.equal(await scrolledLeads(), place, 'the leads list keeps its scroll place')

        await showView(LEADS)
        await app.run((root) => {
          document.querySelector(root).closest('.kept-view, .view-host').scrollTop = 0
        }, LEADS.root)
        // The first two rows, under the group header row.
        const boxes = [2, 3].map((n) => `${LEADS.root} tbody tr:nth-child(${n}) input[type="checkbox"]`)
        for (const box of boxes) await clickCss(app, box)
        await waitCss(app, `${LEADS.root} .batch-bar`)
        for (const place of ['top', 'bottom']) {
          const inView = await app.run(
            (root, where) => {
              const host = document.querySelector(root).closest('.kept-view, .view-host')
              host.scrollTop = where === 'top' ? 0 : host.scrollHeight
              return new Promise((resolve) =>
                requestAnimationFrame(() => {
                  const bar = document.querySelector(`${root} .batch-bar`).getBoundingClientRect()
                  const frame = host.getBoundingClientRect()
                  resolve(bar.top >= frame.top && bar.bottom <= frame.bottom)
                }),
              )
            },
            LEADS.root,
            place,
          )
          assert.ok(inView, `the batch bar is in view with the list scrolled to the ${place}`)
        }
        await screenshotPainted(app, 'layout-batch-bar')
        await app.run((root) => {
          document.querySelector(root).closest('.kept-view, .view-host').scrollTop = 0
        }, LEADS.root)
        for (const box of boxes) await clickCss(app, box)
        await app.waitFor(
          () =>
            app.run((css) => document.querySelector(css)?.getClientRects().length === 0, `${LEADS.root} .batch-bar`),
          { what: 'the batch bar to go once no row is checked' },
        )
      },
    ),
  )

  it(
    'keeps the drawer header in view while its body scrolls, and Escape closes the topmost layer only',
    withScreenshot(
      () => app,
      'layout-drawer-header',
      async () => {
        await app.setWindowSize(1024, 700)
        await showView(LEADS)
        await app.clickText('待复核', { within: `${LEADS.root} .filter-bar` })
        await waitRows(
          app,
          LEADS.root,
          (rows) => rows.every((row) => row.cells.some((c) => c.includes('待复核'))),
          'leads waiting for review',
        )
        await clickCss(app, `${LEADS.root} tbody tr[data-row-id] td:nth-child(2)`)
        await app.waitForTextGone('加载线索详情中…', { within: DRAWER })
        await app.waitForText('通过', { within: DRAWER })

        const inBody = await app.run((drawer) => {
          const body = document.querySelector(`${drawer} .body`)
          body.scrollTop = body.scrollHeight
          return new Promise((resolve) =>
            requestAnimationFrame(() => {
              const frame = body.getBoundingClientRect()
              const parts = ['.pn-title', '[aria-label="关闭下钻"]', '[data-testid="lead-decision-bar"]']
              resolve({
                scrolled: body.scrollTop,
                hidden: parts.filter((css) => {
                  const el = document.querySelector(`${drawer} ${css}`)
                  const box = el.getBoundingClientRect()
                  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
                  return box.top < frame.top || box.bottom > frame.bottom || !el.contains(hit)
                }),
              })
            }),
          )
        }, DRAWER)
        assert.ok(inBody.scrolled > 200, 'the drawer body scrolls')
        assert.deepEqual(inBody.hidden, [], 'name, close button and decision bar stay in view')

        // The confirmation opens over the drawer; its buttons keep their labels on one line (what a
        // pass costs depends on the lead: "10 credits" or "最多 10 credits").
        await app.clickText('通过', { within: DRAWER })
        const confirm = await app.waitForText('确认并通过（', { exact: false })
        const lines = await app.run((el) => {
          const range = document.createRange()
          range.selectNodeContents(el)
          return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size
        }, elementArg(confirm))
        assert.equal(lines, 1, 'the confirm button label stays on one line')
        await screenshotPainted(app, 'layout-drawer-confirm')

        await app.pressKeys(KEYS.escape)
        await app.waitForTextGone('确认并通过（', { exact: false })
        assert.ok(
          await app.run((css) => Boolean(document.querySelector(css)), DRAWER),
          'Escape closed the confirmation only',
        )
        await app.pressKeys(KEYS.escape)
        await app.waitFor(() => app.run((css) => !document.querySelector(css), DRAWER), {
          what: 'Escape to close the drawer',
        })
        await app.clickText('待复核', { within: `${LEADS.root} .filter-bar` })
      },
    ),
  )

  it(
    'fits the account dialog to a 700 px window with its footer in view, every consumption row in one shape',
    withScreenshot(
      () => app,
      'layout-account-dialog',
      async () => {
        await app.setWindowSize(1024, 700)
        await app.clickLabel('菜单')
        await app.clickText('我的账户')
        await app.waitForText('最近消耗明细')
        await app.waitForText('刷新', { within: '[role="dialog"]' })
        assert.ok(
          await app.run(seenAtCentre, '[data-testid="account-refresh"]'),
          'the refresh button in the footer is in view',
        )
        const items = await app.run(() =>
          [...document.querySelectorAll('[data-testid="consumption-item"]')].map((li) =>
            li.innerText.replace(/\s+/g, ' ').trim(),
          ),
        )
        assert.ok(items.length > 0, 'the scenario has consumption items')
        // A field the record does not hold reads as a dash, so no row loses its time, version or charge.
        assert.deepEqual(
          items.filter((text) => !/ · v\S+ · -[\d,.]+ credits$/.test(text)),
          [],
          'every consumption row ends in its time, price version and charge',
        )
        await app.pressKeys(KEYS.escape)
        await app.waitForTextGone('最近消耗明细')
      },
    ),
  )

  it(
    'shows where keyboard focus is, on a table row and on a control, in both themes',
    withScreenshot(
      () => app,
      'layout-focus',
      async () => {
        await app.setWindowSize(1280, 800)
        await showView(LEADS)
        const rows = `${LEADS.root} tbody tr[data-row-id]`
        await app.run((css) => document.querySelectorAll(css)[2].scrollIntoView({ block: 'center' }), rows)
        // Marks the second row and the leads entry of the rail, and the elements Tab reaches just after them.
        await app.run((css) => {
          const row = document.querySelectorAll(css)[1]
          row.dataset.focusProbe = 'row'
          row.querySelector('input[type="checkbox"]').dataset.focusProbe = 'after-row'
          const [leads, tasks] = document.querySelectorAll('nav .nav-item')
          leads.dataset.focusProbe = 'nav'
          tasks.dataset.focusProbe = 'after-nav'
        }, rows)
        // Where each ring is drawn: inside the row's top edge; 2 px outside the control's.
        const rowLine = (css) => {
          const box = document.querySelector(css).getBoundingClientRect()
          return { y: Math.floor(box.top) + 1, x0: box.left + 48, x1: box.right - 48 }
        }
        const controlLine = (css) => {
          const box = document.querySelector(css).getBoundingClientRect()
          return { y: Math.round(box.top) - 3, x0: box.left + 8, x1: box.right - 8 }
        }
        for (const theme of ['浅色', '深色']) {
          await app.clickLabel(theme)
          await app.waitFor(
            () =>
              app.run((dark) => document.documentElement.dataset.theme === (dark ? 'dark' : 'light'), theme === '深色'),
            { what: `the ${theme} theme` },
          )
          // The rows fade to the theme's colours; a ring measured against a half-faded row means nothing.
          await app.waitFor(
            () => app.run(() => !document.getAnimations().some((animation) => animation instanceof CSSTransition)),
            { what: `the ${theme} theme faded in` },
          )
          const row = await ringContrast({
            target: '[data-focus-probe="row"]',
            next: '[data-focus-probe="after-row"]',
            line: rowLine,
          })
          const control = await ringContrast({
            target: '[data-focus-probe="nav"]',
            next: '[data-focus-probe="after-nav"]',
            line: controlLine,
          })
          assert.ok(row >= 3, `the focused row stands out (${row.toFixed(2)} : 1) in the ${theme} theme`)
          assert.ok(control >= 3, `the focused control stands out (${control.toFixed(2)} : 1) in the ${theme} theme`)
          await screenshotPainted(app, `layout-focus-${theme === '深色' ? 'dark' : 'light'}`)
        }
        await app.clickLabel('跟随系统')
      },
    ),
  )
})
