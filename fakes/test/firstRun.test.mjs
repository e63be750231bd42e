// The fake command-line program acting out a new machine's first run: installed by the real
// install command, then driven by the real role, serve-state and upgrade commands (quon-ipc).
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { firstRunCliScenario, readFakeCliLog, startFakeReleaseServer } from '../src/index.mjs'
import { fakeCli, nativeMissing, newMachine } from './support.mjs'

describe('the fake command-line program on a new machine', { skip: nativeMissing }, () => {
  let server
  before(async () => {
    server = await startFakeReleaseServer({ binaryPath: fakeCli, version: '1.4.0' })
  })
  after(() => server?.close())

  const scenario = (upgrade = {}) =>
    firstRunCliScenario({ serveToken: 'serve-token-test', gatewayPort: 39119, dataPort: 39719, upgrade })

  async function controller(upgrade) {
    const machine = newMachine(server, scenario(upgrade))
    const installed = await machine.run('spawn_quon_install_cli')
    assert.ok(installed.ok, JSON.stringify(installed.value))
    const applied = await machine.run('spawn_quon_apply_role', { role: 'controller', mode: 'ensure' })
    assert.ok(applied.ok, JSON.stringify(applied.value))
    return { machine, applied: applied.value }
  }

  it('publishes the serve state of the given services when the controller role is applied', async () => {
    const { machine, applied } = await controller()
    const exe = join(machine.quonHome, 'bin', 'quon.exe')
    assert.deepEqual(
      applied.steps.map((step) => [step.argv.join(' '), step.outcome.exitCode, step.outcome.timedOut]),
      [
        ['profile use quon-agent', 0, false],
        ['serve start', 0, false],
      ],
    )
    assert.deepEqual((await machine.run('load_serve_state')).value, {
      token: 'serve-token-test',
      bindHost: '127.0.0.1',
      korvelPort: 39119,
      dataPort: 39719,
      quonBin: exe,
      installForm: 'release',
      installRoot: join(machine.quonHome, 'bin'),
      cliVersion: '1.4.0',
      minClientVersion: '0.5.0',
      profile: 'quon-agent',
    })
    assert.deepEqual((await machine.run('spawn_quon_cli_form')).value, { found: true, path: exe, form: 'controller' })

    // Reinstalling removes the services first and keeps the published port.
    const again = await machine.run('spawn_quon_apply_role', { role: 'controller', mode: 'reinstall' })
    assert.deepEqual(
      again.value.steps.map((step) => [step.argv.join(' '), step.outcome.exitCode]),
      [
        ['serve uninstall --all', 0],
        ['profile use quon-agent', 0],
        ['serve start --port 39719', 0],
      ],
    )
    assert.equal((await machine.run('load_serve_state')).value.dataPort, 39719)
    assert.equal(readFakeCliLog(machine.cli.logPath).length, 5)

    // Switching to the desktop role removes the services: the machine has no program pointer left.
    const desktop = await machine.run('spawn_quon_apply_role', { role: 'desktop', mode: 'reinstall' })
    assert.deepEqual(
      desktop.value.steps.map((step) => step.argv.join(' ')),
      ['serve uninstall --all'],
    )
    assert.equal((await machine.run('load_serve_state')).value, null)
    assert.equal((await machine.run('spawn_quon_cli_form')).value.form, 'desktop')
  })

  it('runs nothing for the desktop role on a new machine', async () => {
    const machine = newMachine(server, scenario())
    const applied = await machine.run('spawn_quon_apply_role', { role: 'desktop', mode: 'ensure' })
    assert.deepEqual(applied.value, { role: 'desktop', mode: 'ensure', steps: [] })
    assert.equal(existsSync(join(machine.quonHome, 'serve.json')), false)
  })

  it('answers the upgrade check and the upgrade as the scenario says', async () => {
    const report = async (machine, floor = null) => {
      const outcome = (await machine.run('spawn_quon_upgrade_check', { remoteMinClientVersion: floor })).value
      assert.equal(outcome.exitCode, 0, outcome.stderr)
      return JSON.parse(outcome.stdout)
    }
    const cases = [
      { name: 'up to date', upgrade: {}, update: false, sameOk: true },
      { name: 'newer release', upgrade: { availableVersion: '1.5.0' }, update: true, sameOk: true },
      {
        name: 'versions differ',
        upgrade: { availableVersion: '1.5.0', sameMachineOk: false },
        update: true,
        sameOk: false,
      },
    ]
    for (const c of cases) {
      const { machine } = await controller(c.upgrade)
      const before = await report(machine)
      assert.equal(before.update_available, c.update, c.name)
      assert.equal(before.current_version, '1.4.0', c.name)
      assert.equal(before.version_verdict.same_machine.ok, c.sameOk, c.name)
      assert.equal('cross_machine' in before.version_verdict, false, c.name)

      const upgraded = (await machine.run('spawn_quon_upgrade_all')).value
      assert.equal(upgraded.exitCode, 0, c.name)
      const afterwards = await report(machine)
      const target = c.upgrade.availableVersion ?? '1.4.0'
      assert.deepEqual(
        [afterwards.current_version, afterwards.update_available, afterwards.version_verdict.same_machine.ok],
        [target, false, true],
        c.name,
      )
      assert.equal((await machine.run('load_serve_state')).value.cliVersion, target, c.name)
    }

    const { machine } = await controller()
    assert.equal((await report(machine, '0.1.0')).version_verdict.cross_machine.ok, true)
    const tooOld = (await report(machine, ' 99.0.0 ')).version_verdict.cross_machine
    assert.equal(tooOld.ok, false)
    assert.match(tooOld.detail, /v99\.0\.0/)
  })

  it('lets a scenario rule take over a first-run command', async () => {
    const machine = newMachine(server, scenario())
    const rules = [{ args: ['serve', 'start'], exitCode: 3, stderr: '端口 39719 已被占用\n' }]
    const written = JSON.parse(readFileSync(machine.cli.scenarioPath, 'utf8'))
    writeFileSync(machine.cli.scenarioPath, JSON.stringify({ ...written, rules }))
    assert.ok((await machine.run('spawn_quon_install_cli')).ok)
    const applied = (await machine.run('spawn_quon_apply_role', { role: 'controller', mode: 'ensure' })).value
    assert.deepEqual(applied.steps[1].outcome, {
      exitCode: 3,
      stdout: '',
      stderr: '端口 39719 已被占用\n',
      timedOut: false,
    })
    assert.equal((await machine.run('load_serve_state')).value, null)
  })
})
