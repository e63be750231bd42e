// The machines the scenarios start from, seen through the real program's bridge: a new machine
// installs the command-line program from the fake release server and becomes a controller; a
// controller home offers the local services; a desktop-only machine faces a gateway that asks for a
// password. Also the page helpers that find and click by visible text.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { startControllerHome, startFirstRun, startRemoteGateway, withScreenshot } from '../src/harness.mjs'

const commands = (app, body, ...args) => app.run(body, ...args)

describe('a new machine', { timeout: 180_000 }, () => {
  let app = null
  before(async () => {
    app = await startFirstRun({ cli: { upgrade: { availableVersion: '1.5.0', sameMachineOk: false } } })
  })
  after(async () => {
    await app?.close()
  })

  it(
    'starts with an empty home and installs the command-line program from the fake release, signed with the test key',
    withScreenshot(
      () => app,
      'machines-first-run-install',
      async () => {
        assert.equal(existsSync(join(app.quonHome, 'serve.json')), false)
        await app.waitFor(() => app.run(() => Boolean(window.__QUON_AUTOMATION__)), { what: 'the automation handles' })
        const form = await commands(app, () => window.__QUON_AUTOMATION__.nativeCommands.spawnQuonCliForm())
        assert.deepEqual(form, { found: false, path: null, form: 'desktop' })

        const installed = await commands(app, () => window.__QUON_AUTOMATION__.nativeCommands.spawnQuonInstallCli())
        assert.equal(installed.status, 'ok', JSON.stringify(installed))
        assert.deepEqual(installed.data, {
          path: join(app.quonHome, 'bin', 'quon.exe'),
          version: '1.4.0',
          cleanedPartials: 0,
        })

        const applied = await commands(app, () =>
          window.__QUON_AUTOMATION__.nativeCommands.spawnQuonApplyRole('controller', 'ensure'),
        )
        assert.equal(applied.status, 'ok', JSON.stringify(applied))
        assert.deepEqual(
          applied.data.steps.map((step) => step.outcome.exitCode),
          [0, 0],
        )
      },
    ),
  )

  it(
    'publishes local services that point at the fakes, and reports the configured upgrade',
    withScreenshot(
      () => app,
      'machines-first-run-serve-state',
      async () => {
        const serve = await commands(app, () => window.__QUON_AUTOMATION__.nativeCommands.loadServeState())
        assert.equal(serve.status, 'ok')
        const gatewayUrl = `http://${serve.data.bindHost}:${serve.data.korvelPort}`
        assert.deepEqual(
          [gatewayUrl, `http://127.0.0.1:${serve.data.dataPort}`, serve.data.token, serve.data.profile],
          [app.local.gatewayUrl, app.local.dataServiceUrl, app.local.serveToken, app.local.profile],
        )
        const probe = await commands(
          app,
          (url) => window.__QUON_AUTOMATION__.nativeCommands.probeGateway(url),
          gatewayUrl,
        )
        assert.equal(probe.status, 'ok')
        assert.equal(probe.data.reachable, true)
        assert.equal(probe.data.authRequired, false)

        const check = await commands(app, () => window.__QUON_AUTOMATION__.nativeCommands.spawnQuonUpgradeCheck(null))
        const report = JSON.parse(check.data.stdout)
        assert.deepEqual([report.update_available, report.version_verdict.same_machine.ok], [true, false])
        const ran = app.cliLog().map((args) => args.slice(0, 2).join(' '))
        assert.deepEqual(ran.slice(0, 2), ['profile use', 'serve start'])
        assert.ok(ran.includes('upgrade --check'), ran.join(', '))
      },
    ),
  )

  it(
    'finds and clicks by visible text whatever blanks surround it, and fills fields by their label',
    withScreenshot(
      () => app,
      'machines-text-helpers',
      async () => {
        await app.run(() => {
          const box = document.createElement('div')
          box.id = 'helper-fixture'
          box.innerHTML = `<p> 夹具：查找与点击 </p>
          <label><input type="radio" name="r" value="controller"> 主控（含桌面） </label>
          <button type="button"><span>  连接本地  </span></button>
          <button type="button" hidden> 连接本地 </button>
          <label for="gw">Gateway 地址</label><input id="gw">
          <input placeholder="password" type="password">`
          const clicks = []
          box.querySelector('button').addEventListener('click', () => clicks.push('connect'))
          window.__fixtureClicks = clicks
          document.body.appendChild(box)
        })
        // The page's own guide shows some of these texts too: `within` keeps to the fixture.
        const within = '#helper-fixture'
        await app.waitForText('夹具：查找与点击')
        assert.equal(await app.textVisible('查找与', { exact: false }), true)
        assert.equal(await app.textVisible('查找与'), false)
        await app.clickText(' 连接本地 ', { within })
        await app.clickText('主控（含桌面）', { within })
        await app.fillField('Gateway 地址', 'http://10.0.0.8:9119', { within })
        await app.fillField('password', 'Haishu#2026', { within })
        const state = await app.run(() => ({
          clicks: window.__fixtureClicks,
          radio: document.querySelector('#helper-fixture input[type=radio]').checked,
          gateway: document.getElementById('gw').value,
          password: document.querySelector('#helper-fixture input[type=password]').value,
        }))
        assert.deepEqual(state, {
          clicks: ['connect'],
          radio: true,
          gateway: 'http://10.0.0.8:9119',
          password: 'Haishu#2026',
        })
        await app.run(() => document.getElementById('helper-fixture').remove())
        await app.waitForTextGone('夹具：查找与点击')
      },
    ),
  )
})

describe('a controller home and a desktop-only machine', { timeout: 180_000 }, () => {
  it('a controller home has its services published and its role recorded, without a pairing', async () => {
    const app = await startControllerHome()
    try {
      await withScreenshot(
        () => app,
        'machines-controller-home',
        async () => {
          await app.waitFor(() => app.run(() => Boolean(window.__QUON_AUTOMATION__)), {
            what: 'the automation handles',
          })
          const seen = await app.run(async () => {
            const c = window.__QUON_AUTOMATION__.nativeCommands
            return {
              form: await c.spawnQuonCliForm(),
              serve: await c.loadServeState(),
              role: await c.loadInstallRole(),
              pairing: await c.loadOnboardPairing(),
            }
          })
          assert.deepEqual(seen.form, { found: true, path: join(app.quonHome, 'bin', 'quon.exe'), form: 'controller' })
          assert.equal(seen.serve.data.korvelPort, app.gateway.port)
          assert.equal(seen.serve.data.profile, 'quon-agent')
          assert.equal(seen.role.data.role, 'controller')
          assert.equal(seen.pairing.data, null)
          // Preparing the home is not in the log: only what the page ran (its version check) is.
          assert.deepEqual(
            app.cliLog().filter((args) => args[0] !== 'upgrade'),
            [],
          )
        },
      )()
    } finally {
      await app.close()
    }
  })

  it('a desktop-only machine faces a gateway that asks for a password', async () => {
    const app = await startRemoteGateway()
    try {
      await withScreenshot(
        () => app,
        'machines-remote-gateway',
        async () => {
          await app.waitFor(() => app.run(() => Boolean(window.__QUON_AUTOMATION__)), {
            what: 'the automation handles',
          })
          const seen = await app.run(async (url) => {
            const c = window.__QUON_AUTOMATION__.nativeCommands
            return {
              form: await c.spawnQuonCliForm(),
              role: await c.loadInstallRole(),
              probe: await c.probeGateway(url),
            }
          }, app.remote.gatewayUrl)
          assert.deepEqual(seen.form, { found: false, path: null, form: 'desktop' })
          assert.equal(seen.role.data.role, 'desktop')
          assert.deepEqual([seen.probe.data.reachable, seen.probe.data.authRequired], [true, true])
          assert.deepEqual(
            [app.remote.username, app.remote.password, app.remote.profile],
            ['zhang.wei', 'Haishu#2026', 'quon-agent'],
          )
        },
      )()
    } finally {
      await app.close()
    }
  })
})
