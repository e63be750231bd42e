import { loadScenario } from '../fakes/src/index.mjs'
import { startControllerHome } from './src/harness.mjs'
import { waitCss, clickCss } from './src/lists.mjs'
const scenario = loadScenario('default')
scenario.dataService.workspace = { ...scenario.dataService.workspace, companies: 20000, clock: 'manual' }
const app = await startControllerHome({ scenario })
try {
  await app.waitForText('连接本地', { timeoutMs: 60000 })
  for (let i = 0; i < 3; i++) {
    await app.run(() => window.__QUON_AUTOMATION__.switchView('tasks'))
    await app.clickText('连接本地')
    await waitCss(app, '.tasks-view tbody tr[data-row-id]', { timeoutMs: 60000 })
    await new Promise((r) => setTimeout(r, 1500))
    await app.run(() => {
      window.__marks = []
      const bridge = window.__QUON__
      const original = bridge.__orig ?? bridge.invoke.bind(bridge)
      bridge.__orig = original
      let t0 = 0
      bridge.invoke = async (cmd, args) => { const s = performance.now() - t0; try { return await original(cmd, args) } finally { window.__marks.push([cmd + (args?.path ? ' ' + args.path : '') + (args?.viewType ? ' ' + args.viewType : ''), Math.round(s), Math.round(performance.now() - t0)]) } }
      document.addEventListener('click', () => {
        t0 = performance.now()
        const check = () => {
          const now = performance.now() - t0
          if (document.querySelectorAll('.leads-view tbody tr[data-row-id]').length >= 20) { window.__marks.push(['rows', Math.round(now)]); requestAnimationFrame(() => window.__marks.push(['painted', Math.round(performance.now() - t0)])); return }
          if (document.querySelector('.leads-view') && !window.__v) { window.__v = 1; window.__marks.push(['view', Math.round(now)]) }
          requestAnimationFrame(check)
        }
        window.__v = 0
        check()
      }, { capture: true, once: true })
    })
    await clickCss(app, 'nav[aria-label="工作台导航"] button:first-child')
    await app.waitFor(() => app.run(() => window.__marks.some((m) => m[0] === 'painted')), {})
    console.log(JSON.stringify(await app.run(() => window.__marks.filter((m) => m[1] < 2000))))
    await app.clickLabel('菜单'); await app.clickText('退出登录'); await app.waitForText('连接本地')
  }
} finally { await app.close() }
