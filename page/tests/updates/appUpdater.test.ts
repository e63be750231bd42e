import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, rejectWith, removeFakeBridge, type FakeBridge } from '../fakeBridge'

let useAppUpdater: typeof import('../../src/updates/appUpdater').useAppUpdater
let fake: FakeBridge
let nextRid: number

const update = (rid: number, extra: Record<string, unknown> = {}) => ({
  rid,
  version: '0.6.0',
  currentVersion: '0.5.2',
  ...extra,
})

type Message =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

/** A download the test drives step by step: send events, then finish or fail it. */
function controlledDownload() {
  let send: (m: Message) => void = () => undefined
  let finish: (fail?: unknown) => void = () => undefined
  fake.on('plugin:updater|download', (args) => {
    send = (m) => fake.callback(args.onEvent as number)?.(m)
    return new Promise((resolve, reject) => {
      finish = (fail) => (fail === undefined ? resolve(null) : reject(fail))
    })
  })
  return { send: (m: Message) => send(m), finish: (fail?: unknown) => finish(fail) }
}

beforeEach(async () => {
  vi.resetModules()
  nextRid = 1
  fake = installFakeBridge({
    'plugin:updater|check': () => update(nextRid++, { body: '修复若干问题' }),
    'plugin:updater|install': () => null,
    'plugin:resources|close': () => null,
    'plugin:process|restart': () => null,
  })
  useAppUpdater = (await import('../../src/updates/appUpdater')).useAppUpdater
})
afterEach(removeFakeBridge)

describe('checking', () => {
  it('finds an update and keeps its notes', async () => {
    const store = useAppUpdater()
    await store.manualCheck()
    expect(store.phase.value).toBe('available')
    expect(store.pendingUpdate.value).toEqual({ version: '0.6.0', body: '修复若干问题' })
  })

  it('reports up-to-date when there is nothing new', async () => {
    fake.on('plugin:updater|check', () => null)
    const store = useAppUpdater()
    await store.startupCheck()
    expect([store.phase.value, store.pendingUpdate.value]).toEqual(['up-to-date', null])
  })

  it('reads release notes that are absent as null', async () => {
    fake.on('plugin:updater|check', () => update(7))
    const store = useAppUpdater()
    await store.manualCheck()
    expect(store.pendingUpdate.value).toEqual({ version: '0.6.0', body: null })
  })

  it('releases the handle of an earlier update, a failed release only going to the console', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    fake.on('plugin:resources|close', () => rejectWith('resource not found'))
    const store = useAppUpdater()
    await store.manualCheck()
    await store.manualCheck()
    await Promise.resolve()
    expect(fake.callsOf('plugin:resources|close')).toEqual([{ rid: 1 }])
    expect(store.phase.value).toBe('available')
    expect(warn).toHaveBeenCalled()
  })

  it.each([
    ['start-up check stays silent', 'startupCheck', 'idle', 'warn', '启动更新检查失败（静默回 idle）:'],
    ['manual check shows the error', 'manualCheck', 'error', 'error', '手动更新检查失败:'],
  ] as const)('a failed %s', async (_name, method, phase, level, line) => {
    const log = vi.spyOn(console, level).mockImplementation(() => undefined)
    fake.on('plugin:updater|check', () => rejectWith('error sending request'))
    const store = useAppUpdater()
    await store[method]()
    expect(store.phase.value).toBe(phase)
    expect(log).toHaveBeenCalledWith(line, 'error sending request')
  })

  it('shares one check between start-up and a manual request, whose failure is then shown', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    fake.on('plugin:updater|check', () => rejectWith('offline'))
    const store = useAppUpdater()
    await Promise.all([store.startupCheck(), store.manualCheck()])
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(1)
    expect(store.phase.value).toBe('error')
  })
})

describe('downloading and installing', () => {
  it('does nothing before an update was found', async () => {
    const store = useAppUpdater()
    await store.download()
    await store.installAndRelaunch()
    expect(fake.callsOf('plugin:updater|download')).toHaveLength(0)
    expect(fake.callsOf('plugin:updater|install')).toHaveLength(0)
  })

  it('counts progress against a known total, capped at 100', async () => {
    const store = useAppUpdater()
    await store.manualCheck()
    const dl = controlledDownload()
    const running = store.download()
    expect([store.phase.value, store.progress.value]).toEqual(['downloading', null])
    await Promise.resolve()
    expect(fake.callsOf('plugin:updater|download')[0]!.rid).toBe(1)
    const seen: (number | null)[] = []
    dl.send({ event: 'Started', data: { contentLength: 1000 } })
    for (const chunk of [250, 500, 300]) {
      dl.send({ event: 'Progress', data: { chunkLength: chunk } })
      seen.push(store.progress.value)
    }
    dl.send({ event: 'Finished' })
    dl.finish()
    await running
    expect(seen).toEqual([25, 75, 100])
    expect(store.phase.value).toBe('ready')
  })

  it.each([
    ['an unknown total', null],
    ['a zero total', 0],
  ])('stays indeterminate with %s', async (_name, contentLength) => {
    const store = useAppUpdater()
    await store.manualCheck()
    const dl = controlledDownload()
    const running = store.download()
    await Promise.resolve()
    dl.send({ event: 'Started', data: { contentLength } })
    dl.send({ event: 'Progress', data: { chunkLength: 4096 } })
    expect(store.progress.value).toBeNull()
    dl.finish()
    await running
    expect([store.phase.value, store.progress.value]).toEqual(['ready', null])
  })

  it('resets the progress and shows an error when the download fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const store = useAppUpdater()
    await store.manualCheck()
    const dl = controlledDownload()
    const running = store.download()
    await Promise.resolve()
    dl.send({ event: 'Started', data: { contentLength: 100 } })
    dl.send({ event: 'Progress', data: { chunkLength: 40 } })
    expect(store.progress.value).toBe(40)
    dl.finish('connection reset')
    await running
    expect([store.phase.value, store.progress.value]).toEqual(['error', null])
    expect(error).toHaveBeenCalledWith('更新下载失败:', 'connection reset')
  })

  it('ignores a check while a download runs, so the fetched update is not dropped', async () => {
    const store = useAppUpdater()
    await store.manualCheck()
    const dl = controlledDownload()
    const running = store.download()
    await store.manualCheck()
    dl.finish()
    await running
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(1)
    expect(store.phase.value).toBe('ready')
  })

  it('installs the downloaded update, releases it and restarts', async () => {
    const store = useAppUpdater()
    await store.manualCheck()
    fake.on('plugin:updater|download', () => null)
    await store.download()
    await store.installAndRelaunch()
    expect(fake.callsOf('plugin:updater|install')).toEqual([{ rid: 1 }])
    expect(fake.callsOf('plugin:resources|close')).toEqual([{ rid: 1 }])
    expect(fake.callsOf('plugin:process|restart')).toHaveLength(1)
  })

  it('shows an error and does not restart when the install fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    fake.on('plugin:updater|install', () => rejectWith('installer exited with 1603'))
    const store = useAppUpdater()
    await store.manualCheck()
    fake.on('plugin:updater|download', () => null)
    await store.download()
    await store.installAndRelaunch()
    expect(store.phase.value).toBe('error')
    expect(fake.callsOf('plugin:process|restart')).toHaveLength(0)
    expect(error).toHaveBeenCalledWith('更新安装/重启失败:', 'installer exited with 1603')
  })
})
