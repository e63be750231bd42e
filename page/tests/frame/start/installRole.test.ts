import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, rejectWith, removeFakeBridge, type FakeBridge, type Handler } from '../../fakeBridge'

let installRole: typeof import('../../../src/frame/start/installRole')
let cliForm: typeof import('../../../src/shared/cliForm')
let fake: FakeBridge

const controllerForm = { found: true, path: 'C:/Users/u/.quon/bin/quon.exe', form: 'controller' }
const degradedForm = { found: false, path: 'C:/Users/u/.quon/bin/quon.exe', form: 'controller' }
const desktopForm = { found: false, path: null, form: 'desktop' }

function outcome(exitCode: number | null, stdout = '', stderr = '', timedOut = false) {
  return { exitCode, stdout, stderr, timedOut }
}

function applyResult(role: string, mode: string, steps: { argv: string[]; outcome: ReturnType<typeof outcome> }[]) {
  return { role, mode, steps }
}

const okSteps = [
  { argv: ['profile', 'use', 'quon-agent'], outcome: outcome(0, 'ok') },
  { argv: ['serve', 'start'], outcome: outcome(0, 'started') },
]

function setup(handlers: Record<string, Handler>) {
  fake = installFakeBridge({
    spawn_quon_cli_form: () => desktopForm,
    load_install_role: () => null,
    spawn_quon_install_cli: () => ({ path: 'C:/Users/u/.quon/bin/quon.exe', version: '1.8.0', cleanedPartials: 0 }),
    spawn_quon_apply_role: (args) => applyResult(args.role as string, args.mode as string, []),
    save_install_role: () => null,
    ...handlers,
  })
}

beforeEach(async () => {
  vi.resetModules()
  installRole = await import('../../../src/frame/start/installRole')
  cliForm = await import('../../../src/shared/cliForm')
})
afterEach(removeFakeBridge)

describe('role check', () => {
  it.each([
    [
      'a controller with a record',
      controllerForm,
      () => ({ role: 'controller', chosenAt: '2026-12-01T08:00:00Z' }),
      'idle',
      'controller',
      false,
    ],
    ['a controller without a record (log-in page shows)', controllerForm, () => null, 'idle', null, false],
    [
      'a desktop with a desktop record',
      desktopForm,
      () => ({ role: 'desktop', chosenAt: '2026-12-01T08:00:00Z' }),
      'idle',
      'desktop',
      false,
    ],
    ['a machine without program or record', desktopForm, () => null, 'deciding', null, false],
    [
      'an unreadable record on a bare machine',
      desktopForm,
      () => rejectWith('expected value at line 1 column 1'),
      'deciding',
      null,
      true,
    ],
  ])('%s', async (_name, form, record, phase, role, logged) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    setup({ spawn_quon_cli_form: () => form, load_install_role: record })
    const store = installRole.useInstallRole()
    await store.init()
    expect(store.phase.value).toBe(phase)
    expect(store.role.value).toBe(role)
    expect(store.takesOver.value).toBe(phase === 'deciding')
    expect(error.mock.calls).toEqual(
      logged ? [['读取角色记录失败（按未记录处理）:', 'expected value at line 1 column 1']] : [],
    )
  })

  it('shows needs-repair for a stale pointer without reading the record', async () => {
    setup({ spawn_quon_cli_form: () => degradedForm })
    const store = installRole.useInstallRole()
    await store.init()
    expect(store.phase.value).toBe('needs-repair')
    expect(store.takesOver.value).toBe(true)
    expect(fake.callsOf('load_install_role')).toHaveLength(0)
  })

  it('treats a failed form query as a working controller, so no guide appears', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    setup({ spawn_quon_cli_form: () => rejectWith('boom') })
    const store = installRole.useInstallRole()
    await store.init()
    expect(store.phase.value).toBe('idle')
  })

  it('presets the option that matches the machine', async () => {
    setup({})
    const store = installRole.useInstallRole()
    await store.init()
    expect(store.options.value.map((o) => [o.role, o.selectedByDefault])).toEqual([
      ['controller', false],
      ['desktop', true],
    ])
    fake.on('spawn_quon_cli_form', () => controllerForm)
    await store.recheck()
    expect(store.options.value.map((o) => o.selectedByDefault)).toEqual([true, false])
  })

  it('checks once on init, again on every recheck, and shares a running check', async () => {
    setup({})
    const store = installRole.useInstallRole()
    await Promise.all([store.init(), store.init()])
    await store.init()
    expect(fake.callsOf('load_install_role')).toHaveLength(1)
    await Promise.all([store.recheck(), store.recheck()])
    expect(fake.callsOf('load_install_role')).toHaveLength(2)
  })

  it('falls back to idle when the record command faults in the page', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    setup({
      load_install_role: () => {
        throw new Error('bridge gone')
      },
    })
    const store = installRole.useInstallRole()
    await store.init()
    expect(store.phase.value).toBe('idle')
    expect(error.mock.calls[0]![0]).toBe('首启引导初始化失败:')
  })
})

describe('applying a role', () => {
  it('skips the install for desktop and still applies and records the role', async () => {
    setup({})
    const store = installRole.useInstallRole()
    const phases: string[] = []
    fake.on('spawn_quon_apply_role', (args) => {
      phases.push(store.phase.value)
      return applyResult(args.role as string, args.mode as string, [])
    })
    await store.chooseRole('desktop')
    expect(fake.callsOf('spawn_quon_install_cli')).toHaveLength(0)
    expect(fake.callsOf('spawn_quon_apply_role')).toEqual([{ role: 'desktop', mode: 'ensure' }])
    expect(phases).toEqual(['applying'])
    const [save] = fake.callsOf('save_install_role')
    expect((save!.record as { role: string }).role).toBe('desktop')
    expect(new Date((save!.record as { chosenAt: string }).chosenAt).toISOString()).toBe(
      (save!.record as { chosenAt: string }).chosenAt,
    )
    expect(store.phase.value).toBe('done')
    expect([store.installedPath.value, store.installedVersion.value]).toEqual([null, null])
  })

  it('installs first for a controller and remembers what was installed', async () => {
    setup({ spawn_quon_apply_role: (args) => applyResult('controller', args.mode as string, okSteps) })
    const store = installRole.useInstallRole()
    const running = store.chooseRole('controller')
    expect(store.phase.value).toBe('installing')
    await running
    expect(store.phase.value).toBe('done')
    expect(store.installedPath.value).toBe('C:/Users/u/.quon/bin/quon.exe')
    expect(store.installedVersion.value).toBe('1.8.0')
    expect(fake.callsOf('spawn_quon_apply_role')).toEqual([{ role: 'controller', mode: 'ensure' }])
  })

  it.each([
    ['platform-unsupported', '当前平台没有已发布的 quon 命令行工具，请在 macOS（Apple 芯片）或 Windows 上安装。'],
    ['fetch-failed', '下载失败：请检查网络与代理设置后重试。'],
    ['manifest-invalid', '安装清单格式异常，已中止安装（请稍后重试，或联系我们确认发布产物）。'],
    ['signature-failed', '安装包签名校验未通过，已拒绝安装（请联系我们确认发布产物）。'],
    ['checksum-failed', '安装包校验值不符，已拒绝安装（下载可能被篡改或损坏，请重试）。'],
    ['write-failed', '写入安装目录失败：请检查磁盘权限与剩余空间后重试。'],
  ])('fails an install with %s and its hint, without applying', async (code, hint) => {
    setup({ spawn_quon_install_cli: () => rejectWith({ code, message: `安装失败（${code}）` }) })
    const store = installRole.useInstallRole()
    await store.chooseRole('controller')
    expect(store.phase.value).toBe('failed')
    expect(store.failure.value).toEqual({ stage: 'install', message: `安装失败（${code}）`, hint })
    expect(fake.callsOf('spawn_quon_apply_role')).toHaveLength(0)
    expect(fake.callsOf('save_install_role')).toHaveLength(0)
  })

  it('gives no hint for an install refused by the framework itself', async () => {
    setup({ spawn_quon_install_cli: () => rejectWith('command spawn_quon_install_cli not allowed') })
    const store = installRole.useInstallRole()
    await store.chooseRole('controller')
    expect(store.failure.value).toEqual({
      stage: 'install',
      message: 'command spawn_quon_install_cli not allowed',
      hint: '',
    })
  })

  it.each([
    [
      'a timed-out second step, saying so rather than its last progress line',
      [
        okSteps[0]!,
        { argv: ['serve', 'start', '--port', '9719'], outcome: outcome(null, ' 等待服务启动… \n', '', true) },
      ],
      '命令执行超时（进程已被中止）。',
      '可在命令行手动重试：quon serve start --port 9719',
    ],
    [
      'the first failing step only, preferring its standard error',
      [
        { argv: ['serve', 'uninstall', '--all'], outcome: outcome(3, 'partial', ' 拒绝访问 ') },
        { argv: ['serve', 'start'], outcome: outcome(1, '', 'later failure') },
      ],
      '拒绝访问',
      '可在命令行手动重试：quon serve uninstall --all',
    ],
    [
      'a silent failing step without words',
      [{ argv: [], outcome: outcome(1, '  ', '') }],
      '服务注册命令未成功执行。',
      '可在命令行手动重试：quon',
    ],
  ])('fails the apply at %s', async (_name, steps, message, hint) => {
    setup({ spawn_quon_apply_role: () => applyResult('controller', 'ensure', steps) })
    const store = installRole.useInstallRole()
    await store.chooseRole('controller')
    expect(store.phase.value).toBe('failed')
    expect(store.failure.value).toEqual({ stage: 'apply', message, hint })
    expect(fake.callsOf('save_install_role')).toHaveLength(0)
  })

  it('fails the apply with the text of an error value and no hint', async () => {
    setup({
      spawn_quon_apply_role: () =>
        rejectWith('尚未安装 quon CLI（C:/q/bin/quon.exe 不存在）——请先完成「安装」步骤再注册服务'),
    })
    const store = installRole.useInstallRole()
    await store.chooseRole('desktop')
    expect(store.failure.value).toEqual({
      stage: 'apply',
      message: '尚未安装 quon CLI（C:/q/bin/quon.exe 不存在）——请先完成「安装」步骤再注册服务',
      hint: '',
    })
  })

  it('still finishes when the role record cannot be saved', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    setup({ save_install_role: () => rejectWith('Permission denied (os error 13)') })
    const store = installRole.useInstallRole()
    await store.chooseRole('desktop')
    expect(store.phase.value).toBe('done')
    expect(store.failure.value).toBeNull()
    expect(warn).toHaveBeenCalledWith('角色记录写入失败（本次流程仍视为成功）：', 'Permission denied (os error 13)')
  })

  it('shares a running apply with a second call', async () => {
    setup({ spawn_quon_apply_role: (args) => applyResult('controller', args.mode as string, okSteps) })
    const store = installRole.useInstallRole()
    await Promise.all([store.chooseRole('controller'), store.chooseRole('controller')])
    expect(fake.callsOf('spawn_quon_install_cli')).toHaveLength(1)
    expect(fake.callsOf('spawn_quon_apply_role')).toHaveLength(1)
  })

  it('clears the last failure and install result when a new run starts', async () => {
    let installs = 0
    setup({
      spawn_quon_install_cli: () =>
        ++installs === 1
          ? { path: '/q', version: '1.8.0', cleanedPartials: 0 }
          : rejectWith({ code: 'fetch-failed', message: '下载失败' }),
      spawn_quon_apply_role: () => applyResult('controller', 'ensure', okSteps),
    })
    const store = installRole.useInstallRole()
    await store.chooseRole('controller')
    expect(store.installedVersion.value).toBe('1.8.0')
    await store.chooseRole('controller')
    expect([store.installedPath.value, store.installedVersion.value, store.failure.value?.stage]).toEqual([
      null,
      null,
      'install',
    ])
  })
})

describe('retry and dismiss', () => {
  it.each([
    ['controller', 'apply', 'reinstall'],
    ['controller', 'install', 'ensure'],
    ['desktop', 'apply', 'ensure'],
  ])('retries a %s failed at %s with mode %s', async (role, stage, mode) => {
    let attempt = 0
    const failingStep = [{ argv: ['serve', 'start'], outcome: outcome(1, '', 'port in use') }]
    setup({
      spawn_quon_install_cli: () =>
        stage === 'install' && attempt === 0
          ? rejectWith({ code: 'fetch-failed', message: 'timeout' })
          : { path: '/q', version: '1.8.0', cleanedPartials: 0 },
      spawn_quon_apply_role: (args) =>
        applyResult(args.role as string, args.mode as string, attempt === 0 ? failingStep : []),
    })
    const store = installRole.useInstallRole()
    await store.chooseRole(role as 'controller' | 'desktop')
    expect(store.failure.value?.stage).toBe(stage)
    attempt = 1
    await store.retry()
    expect(fake.callsOf('spawn_quon_apply_role').at(-1)).toEqual({ role, mode })
    expect(store.phase.value).toBe('done')
  })

  it('does nothing on retry before any role was chosen', async () => {
    setup({})
    const store = installRole.useInstallRole()
    await store.retry()
    expect(fake.callsOf('spawn_quon_apply_role')).toHaveLength(0)
  })

  it('dismisses only a finished, failed or broken state', async () => {
    setup({})
    const store = installRole.useInstallRole()
    await store.init()
    store.dismiss()
    expect(store.phase.value).toBe('deciding')
    await store.chooseRole('desktop')
    store.dismiss()
    expect(store.phase.value).toBe('idle')
    expect(store.takesOver.value).toBe(false)
  })

  it('hands a request to open the settings to exactly one consumer', () => {
    setup({})
    const store = installRole.useInstallRole()
    expect(store.consumeOpenSettingsRequest()).toBe(false)
    store.requestOpenSettings()
    expect(store.consumeOpenSettingsRequest()).toBe(true)
    expect(store.consumeOpenSettingsRequest()).toBe(false)
  })
})

describe('role switch', () => {
  it.each([
    ['controller without a program installs first', desktopForm, 'controller', 1],
    ['controller with a program does not download again', controllerForm, 'controller', 0],
    ['desktop never installs', controllerForm, 'desktop', 0],
  ])('%s', async (_name, form, role, installs) => {
    setup({ spawn_quon_cli_form: () => form })
    await cliForm.useCliForm().ensure()
    const store = installRole.useInstallRole()
    const running = store.switchRole(role as 'controller' | 'desktop')
    expect(store.switching.value).toBe(true)
    expect(await running).toBe(true)
    expect(store.switching.value).toBe(false)
    expect(fake.callsOf('spawn_quon_install_cli')).toHaveLength(installs)
    expect(fake.callsOf('spawn_quon_apply_role')).toEqual([{ role, mode: 'reinstall' }])
    expect(fake.callsOf('save_install_role')).toHaveLength(1)
    expect(store.phase.value).toBe('idle')
  })

  it('ends at a failed install, keeping the guide phase untouched', async () => {
    setup({ spawn_quon_install_cli: () => rejectWith({ code: 'checksum-failed', message: 'sha256 mismatch' }) })
    await cliForm.useCliForm().ensure()
    const store = installRole.useInstallRole()
    expect(await store.switchRole('controller')).toBe(false)
    expect(store.failure.value?.stage).toBe('install')
    expect(store.failure.value?.hint).toBe('安装包校验值不符，已拒绝安装（下载可能被篡改或损坏，请重试）。')
    expect(fake.callsOf('spawn_quon_apply_role')).toHaveLength(0)
    expect(store.phase.value).toBe('idle')
    expect(store.switching.value).toBe(false)
  })

  it('reports a failed step and records nothing', async () => {
    setup({
      spawn_quon_cli_form: () => controllerForm,
      spawn_quon_apply_role: () =>
        applyResult('desktop', 'reinstall', [
          { argv: ['serve', 'uninstall', '--all'], outcome: outcome(2, '', 'access denied') },
        ]),
    })
    await cliForm.useCliForm().ensure()
    const store = installRole.useInstallRole()
    expect(await store.switchRole('desktop')).toBe(false)
    expect(store.failure.value).toEqual({
      stage: 'apply',
      message: 'access denied',
      hint: '可在命令行手动重试：quon serve uninstall --all',
    })
    expect(fake.callsOf('save_install_role')).toHaveLength(0)
  })
})
