// The page's frame as a person meets it: a first run through the guide into the layout, a remote
// log-in and log-out (also with a state folder it cannot write), the theme, the about dialog, one
// Escape for a dialog over a pending tooltip and the consumption gate of an unusable account.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import {
  KEYS,
  freePort,
  lockFolders,
  nextFrames,
  postControl,
  startFirstRun,
  startRemoteGateway,
  withScreenshot,
} from '../src/harness.mjs'

const automation = (app, body, ...args) => app.run(body, ...args)

async function readConfig(app) {
  const loaded = await automation(app, () => window.__QUON_AUTOMATION__.nativeCommands.loadConfig())
  assert.equal(loaded.status, 'ok', JSON.stringify(loaded))
  return loaded.data
}

async function vaultRecords(app) {
  return automation(app, async () => {
    const store = window.__QUON_AUTOMATION__.secureStore
    return {
      auth: await store.getToken(),
      data: await store.getDataToken(),
      credentials: await store.getDataCredentials(),
    }
  })
}

async function openMenuItem(app, item) {
  await app.clickLabel('菜单')
  await app.clickText(item)
}

async function fillRemoteForm(app, dataServiceUrl) {
  await app.fillField('Gateway 地址', app.remote.gatewayUrl)
  await app.fillField('数据服务地址（可选）', dataServiceUrl)
  await app.fillField('Profile', app.remote.profile)
  await app.fillField('用户名', app.remote.username)
  await app.fillField('密码', app.remote.password)
}

async function streamRequests(dataServiceUrl) {
  const response = await fetch(`${dataServiceUrl}/__fake/requests?path=/api/v1/workspace/revision/stream`)
  return response.json()
}

describe('a first run on a new machine', { timeout: 240_000 }, () => {
  let app = null
  before(async () => {
    app = await startFirstRun()
  })
  after(async () => {
    await app?.close()
  })

  it(
    'goes from the guide through the install and the controller role to a local log-in and the layout',
    withScreenshot(
      () => app,
      'frame-first-run',
      async () => {
        await app.waitForText('设置这台电脑')
        await app.waitForText('这台电脑要承担什么角色？')
        await app.clickText('主控（含桌面）')
        await app.clickText('开始安装')
        await app.waitForText('设置完成', { timeoutMs: 60_000 })
        await app.waitForText('已安装 quon 命令行工具', { exact: false })
        await app.waitForText('本机角色：主控（含桌面）。')
        const ran = app.cliLog().map((args) => args.slice(0, 2).join(' '))
        assert.deepEqual(ran.slice(0, 2), ['profile use', 'serve start'])
        await app.saveScreenshot('frame-first-run-done')

        await app.clickText('稍后')
        await app.waitForText('连接到 Gateway')
        // The local services answer without a password, so the page offers the local log-in.
        await app.waitForText(app.local.gatewayUrl)
        await app.saveScreenshot('frame-first-run-login')
        await app.clickText('连接本地')
        await app.waitForText('工作台')
        assert.ok(await app.queryLabel('工作台导航'), 'the workbench navigation shows')

        // The layout shows once connected; the pairing and then the configuration are written after that.
        const config = await app.waitFor(
          async () => {
            const written = await readConfig(app)
            return written.gatewayUrl === app.local.gatewayUrl ? written : null
          },
          { what: 'the local gateway in config.json' },
        )
        assert.equal(config.dataServiceUrl, app.local.dataServiceUrl)
        assert.equal(config.hasAuthToken, false)
        const pairing = await automation(app, () => window.__QUON_AUTOMATION__.nativeCommands.loadOnboardPairing())
        assert.deepEqual(
          [pairing.data.gatewayUrl, pairing.data.sessionToken, pairing.data.profile],
          [app.local.gatewayUrl, app.local.serveToken, app.local.profile],
        )
      },
    ),
  )

  it(
    'switches the theme at once and keeps it in the configuration',
    withScreenshot(
      () => app,
      'frame-theme',
      async () => {
        await app.clickLabel('深色')
        await app.waitFor(() => app.run(() => document.documentElement.dataset.theme === 'dark'), {
          what: 'the dark theme',
        })
        await app.waitFor(async () => (await readConfig(app)).theme === 'dark', { what: 'theme "dark" in config.json' })
        // The rows fade to their new colours: the picture shows the theme once they have.
        await app.waitFor(
          () => app.run(() => !document.getAnimations().some((animation) => animation instanceof CSSTransition)),
          { what: 'the theme change faded in' },
        )
        await app.saveScreenshot('frame-theme-dark')
        await app.clickLabel('浅色')
        await app.waitFor(() => app.run(() => document.documentElement.dataset.theme === 'light'), {
          what: 'the light theme',
        })
      },
    ),
  )

  it(
    'shows the version in the about dialog',
    withScreenshot(
      () => app,
      'frame-about',
      async () => {
        await openMenuItem(app, '关于')
        await app.waitForText('关于 Quon Desktop')
        await app.waitForText('版本 0.5.2')
        await app.saveScreenshot('frame-about-dialog')
        await app.clickLabel('关闭关于 Quon Desktop')
        await app.waitForTextGone('关于 Quon Desktop')
      },
    ),
  )

  it(
    'gives the first Escape to the dialog a button opened, not to the tooltip still pending under it',
    withScreenshot(
      () => app,
      'frame-escape-pending-tooltip',
      async () => {
        await app.clickText('线索', { within: '[aria-label="工作台导航"]' })
        const button = await app.waitForText('待复核队列', { exact: false, within: '.leads-view' })
        // Counts the tooltip's show delays (300 ms) that have run: the one under the dialog is waited for.
        await app.run(() => {
          const original = window.setTimeout
          window.__restoreTimeout = () => (window.setTimeout = original)
          window.__showDelaysRun = 0
          window.setTimeout = (run, ms, ...rest) =>
            ms !== 300
              ? original(run, ms, ...rest)
              : original(() => {
                  try {
                    run(...rest)
                  } finally {
                    window.__showDelaysRun += 1
                  }
                }, ms)
        })
        try {
          // The pointer comes onto the button and clicks at once: the dialog opens within the delay.
          await app.session.performActions([
            {
              type: 'pointer',
              id: 'mouse',
              parameters: { pointerType: 'mouse' },
              actions: [
                {
                  type: 'pointerMove',
                  duration: 0,
                  origin: { 'element-6066-11e4-a52e-4f735466cecf': button },
                  x: 0,
                  y: 0,
                },
                { type: 'pointerDown', button: 0 },
                { type: 'pointerUp', button: 0 },
              ],
            },
          ])
          await app.session.releaseActions()
          await app.waitFor(() => app.queryLabel('退出复核'), { what: 'the review queue' })
          await app.waitFor(() => app.run(() => window.__showDelaysRun > 0), { what: "the tooltip's show delay" })
          await nextFrames(app)
          await app.pressKeys(KEYS.escape)
          await app.waitFor(async () => (await app.queryLabel('退出复核')) === null, {
            what: 'one Escape to close the review queue',
          })
          const tips = await app.run(
            () =>
              [...document.querySelectorAll('[role="tooltip"]')].filter((tip) => tip.style.display !== 'none').length,
          )
          assert.equal(tips, 0, 'no tooltip shows for the button the dialog covered')
        } finally {
          await app.run(() => window.__restoreTimeout())
        }
      },
    ),
  )

  it(
    'closes the consumption gate when the account is not usable',
    withScreenshot(
      () => app,
      'frame-consumption-gate',
      async () => {
        const gateBefore = await automation(app, () => window.__QUON_AUTOMATION__.consumptionGate())
        assert.equal(gateBefore.blocked, false)

        await postControl(app.dataService.url, 'state', { account: { usable: false } })
        await openMenuItem(app, '我的账户')
        await app.waitForText('会员已过期，余额暂不可用；请联系商务续费以恢复使用。')
        await app.waitForText('会员已过期：余额暂不可用（数据与余额保留），请联系商务续费。')
        const gate = await automation(app, () => window.__QUON_AUTOMATION__.consumptionGate())
        assert.deepEqual(gate, {
          blocked: true,
          reason: 'membership',
          message: '会员已过期，暂不可发起消费；请联系商务续费以恢复使用。',
        })
        await app.saveScreenshot('frame-account-locked')
      },
    ),
  )
})

describe('a remote log-in', { timeout: 240_000 }, () => {
  let app = null
  before(async () => {
    app = await startRemoteGateway()
  })
  after(async () => {
    await app?.close()
  })

  it(
    'logs in to the gateway and the data service and shows the layout',
    withScreenshot(
      () => app,
      'frame-remote-login',
      async () => {
        await app.waitForText('连接到 Gateway')
        await fillRemoteForm(app, app.remote.dataServiceUrl)
        await app.clickText('连接')
        await app.waitForText('工作台')
        assert.ok(await app.queryLabel('工作台导航'))

        const vault = await vaultRecords(app)
        assert.ok(vault.auth, 'the gateway token is in the vault')
        assert.ok(vault.data, 'the data-service token is in the vault')
        assert.deepEqual(vault.credentials, { username: app.remote.username, password: app.remote.password })
        const config = await readConfig(app)
        assert.deepEqual(
          [config.gatewayUrl, config.dataServiceUrl, config.hasAuthToken, config.profile, config.displayName],
          [app.remote.gatewayUrl, app.remote.dataServiceUrl, true, app.remote.profile, app.remote.username],
        )
        // The revision stream follows the new account's token.
        await app.waitFor(
          async () =>
            (await streamRequests(app.dataService.url)).some((r) => r.headers.authorization === `Bearer ${vault.data}`),
          { what: 'a revision stream request with the new token' },
        )

        await openMenuItem(app, '连接状态')
        await app.waitForText('已连接')
        await app.waitForText('远程网关（gated）')
        await app.waitForText('在线')
        await app.saveScreenshot('frame-status-dialog')
        await app.clickLabel('关闭连接状态')
      },
    ),
  )

  it(
    'logs out: the tokens leave the vault and the revision stream runs without a token',
    withScreenshot(
      () => app,
      'frame-logout',
      async () => {
        const before = (await streamRequests(app.dataService.url)).length
        await openMenuItem(app, '退出登录')
        await app.waitForText('连接到 Gateway')
        assert.deepEqual(await vaultRecords(app), { auth: null, data: null, credentials: null })
        const config = await readConfig(app)
        assert.equal(config.hasAuthToken, false)
        assert.equal(config.profile ?? null, null)
        assert.equal(config.gatewayUrl, app.remote.gatewayUrl)
        await app.waitFor(
          async () => (await streamRequests(app.dataService.url)).slice(before).some((r) => !r.headers.authorization),
          { what: 'a revision stream request without a token after log-out' },
        )
      },
    ),
  )

  it(
    'says why a log-in failed inside the card, in view of a short window, and shows the attempt running',
    withScreenshot(
      () => app,
      'frame-remote-login-refused',
      async () => {
        await app.setWindowSize(1024, 700)
        try {
          await app.waitForText('连接到 Gateway')
          await fillRemoteForm(app, app.remote.dataServiceUrl)
          await app.fillField('密码', `${app.remote.password}-wrong`)
          // Whether the button ever says it is working: the attempt may end within a frame.
          await app.run(() => {
            const busy = () => document.querySelector('[data-testid="login-remote"][aria-busy="true"]:disabled')
            window.__loginBusySeen = false
            const observer = new MutationObserver(() => {
              if (busy()) {
                window.__loginBusySeen = true
                observer.disconnect()
              }
            })
            observer.observe(document.body, { subtree: true, attributes: true, childList: true })
          })
          await app.clickText('连接')
          const error = await app.waitForText('Gateway 登录失败：用户名或密码错误（invalid credentials）')
          const placed = await app.run(
            (el) => {
              const box = el.getBoundingClientRect()
              const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
              return {
                inCard: el.closest('.card') !== null,
                inView: box.top >= 0 && box.bottom <= window.innerHeight && el.contains(hit),
              }
            },
            { 'element-6066-11e4-a52e-4f735466cecf': error },
          )
          assert.deepEqual(placed, { inCard: true, inView: true })
          assert.ok(await app.run(() => window.__loginBusySeen), 'the connect button showed the attempt running')
          await app.waitForText('连接', { within: '[data-testid="login-remote"]' })
        } finally {
          await app.setWindowSize(1280, 800)
        }
      },
    ),
  )

  it(
    'keeps the chat session when the data service cannot be reached, and says so in view',
    withScreenshot(
      () => app,
      'frame-remote-login-no-data-service',
      async () => {
        const deadPort = await freePort()
        await app.waitForText('连接到 Gateway')
        await fillRemoteForm(app, `http://127.0.0.1:${deadPort}`)
        await app.clickText('连接')
        const notice =
          '数据服务不可达，工作台数据暂不可用（聊天不受影响）。请确认 CLI 侧 quon serve 已启动（quon serve start 会同时拉起数据与 korvel 双侧 daemon）。'
        await app.waitForText(notice, { timeoutMs: 30_000 })
        // The notice is set before the gateway connect ends, so the layout may follow a moment later.
        await app.waitFor(() => app.queryLabel('工作台导航'), { what: 'the layout' })
        const inView = await app.run((text) => {
          const p = [...document.querySelectorAll('p')].find((el) => el.textContent.trim() === text)
          const box = p.getBoundingClientRect()
          return box.top >= 0 && box.bottom <= window.innerHeight
        }, notice)
        assert.ok(inView, 'the notice lies inside the window')
        const vault = await vaultRecords(app)
        assert.ok(vault.auth, 'the gateway token is stored')
        assert.deepEqual([vault.data, vault.credentials], [null, null])
      },
    ),
  )

  it(
    'logs in and out with a state folder it cannot write: says so, and works with the address typed',
    withScreenshot(
      () => app,
      'frame-remote-login-unsaved',
      async (t) => {
        if (await app.queryLabel('工作台导航')) await openMenuItem(app, '退出登录')
        await app.waitForText('连接到 Gateway')
        // What the case before saved: a data service that nothing answers at.
        const before = await readConfig(app)
        assert.notEqual(before.dataServiceUrl, app.remote.dataServiceUrl)
        let release
        try {
          release = lockFolders([app.configDir, app.dataDir])
        } catch (error) {
          t.skip(`the state folders cannot be made read-only here: ${error.message}`)
          return
        }
        try {
          await fillRemoteForm(app, app.remote.dataServiceUrl)
          await app.clickText('连接')
          await app.waitFor(() => app.queryLabel('工作台导航'), { timeoutMs: 30_000, what: 'the layout' })
          await app.waitForText('自动登录持久化失败：', { exact: false })
          assert.deepEqual(await readConfig(app), before, 'nothing was saved')

          // The workbench reads the data service typed, not the one saved before.
          await app.clickText('线索', { within: '[aria-label="工作台导航"]' })
          await app.waitFor(
            () => app.run(() => document.querySelectorAll('.leads-view tbody tr[data-row-id]').length > 0),
            { timeoutMs: 30_000, what: 'leads from the data service typed' },
          )
          assert.equal(await app.textVisible('数据服务不可达', { exact: false, within: '.leads-view' }), false)
          await app.saveScreenshot('frame-remote-login-unsaved-layout')

          await openMenuItem(app, '退出登录')
          await app.waitForText('连接到 Gateway')
          await app.waitForText('退出登录未在本机完成：已保存的登录信息未能清除', { exact: false })
        } finally {
          release()
        }
      },
    ),
  )
})
