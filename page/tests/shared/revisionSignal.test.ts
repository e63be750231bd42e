import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, type EffectScope } from 'vue'
import type { RevisionSignal } from '../../src/shared/revisionSignal'
import {
  defaultConfig,
  dsError,
  installFakeBridge,
  installFakeVault,
  rejectWith,
  removeFakeBridge,
  type FakeBridge,
} from '../fakeBridge'

let signalModule: typeof import('../../src/shared/revisionSignal')
let signal: RevisionSignal
let scope: EffectScope
let inflight: typeof import('../../src/shared/inflightTasks')
let fake: FakeBridge
let revisions: { tasks: number; leads: number }
let warn: ReturnType<typeof vi.spyOn>

function view(active = true) {
  return {
    isActive: vi.fn(() => active),
    revalidateIfStale: vi.fn(),
    invalidateAll: vi.fn(),
    revalidateOnSignal: vi.fn(),
    markAllStale: vi.fn(),
  }
}

// The least time between two dispatches.
const DISPATCH_GAP_MS = 1_000

function revisionProbes(): number {
  return fake.callsOf('get_data_service_raw').filter((a) => a.path === '/api/v1/workspace/revision').length
}

async function start(): Promise<void> {
  await signal.startRevisionSignal()
  await vi.advanceTimersByTimeAsync(0)
}

beforeEach(async () => {
  vi.useFakeTimers()
  vi.resetModules()
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  revisions = { tasks: 1, leads: 1 }
  fake = installFakeBridge({
    load_config: () => defaultConfig,
    revision_stream_restart: () => null,
    get_data_service_raw: () => JSON.stringify({ revisions }),
  })
  installFakeVault(fake, { data_service_token: 'ds-token' })
  signalModule = await import('../../src/shared/revisionSignal')
  scope = effectScope(true)
  signal = scope.run(() => signalModule.createRevisionSignal())!
  inflight = await import('../../src/shared/inflightTasks')
})

afterEach(() => {
  scope.stop()
  vi.useRealTimers()
  removeFakeBridge()
})

describe('revision signals', () => {
  it('subscribes to both events once and restarts the stream with the stored token', async () => {
    await start()
    await signal.startRevisionSignal()
    expect(fake.listenerCount('revision-signal')).toBe(1)
    expect(fake.listenerCount('revision-signal-state')).toBe(1)
    expect(fake.callsOf('revision_stream_restart')).toEqual([{ token: 'ds-token' }])
  })

  it('sets the baseline from the first probe without refreshing any view', async () => {
    const v = view()
    signal.registerSignalView(v)
    signal.setSignalViewVisible(true)
    inflight.trackTask('t-1')
    await start()
    expect(signal.snapshot().baseline).toEqual({ tasks: 1, leads: 1 })
    await vi.advanceTimersByTimeAsync(1000)
    expect(revisionProbes()).toBe(2)
    await vi.advanceTimersByTimeAsync(500)
    expect(v.invalidateAll).not.toHaveBeenCalled()
    expect(v.markAllStale).not.toHaveBeenCalled()

    revisions = { tasks: 2, leads: 1 }
    await vi.advanceTimersByTimeAsync(500 + 150)
    expect(v.invalidateAll).toHaveBeenCalledOnce()
    expect(v.revalidateOnSignal).toHaveBeenCalledOnce()
  })

  it('polls nothing without a task in flight, even while the stream is down', async () => {
    signal.setSignalViewVisible(true)
    await start()
    fake.emit('revision-signal-state', { state: 'reconnecting', detail: 'status 503' })
    await vi.advanceTimersByTimeAsync(10_000)
    expect(revisionProbes()).toBe(0)
  })

  it('ignores a signal at the baseline and coalesces three higher ones into one refresh', async () => {
    const v = view()
    signal.registerSignalView(v)
    signal.setSignalViewVisible(true)
    await start()
    fake.emit('revision-signal', { domain: 'leads', revision: 5 })
    await vi.advanceTimersByTimeAsync(200)
    expect(v.invalidateAll).not.toHaveBeenCalled()

    fake.emit('revision-signal', { domain: 'leads', revision: 5 })
    await vi.advanceTimersByTimeAsync(200)
    expect(v.invalidateAll).not.toHaveBeenCalled()

    fake.emit('revision-signal', { domain: 'leads', revision: 6 })
    await vi.advanceTimersByTimeAsync(50)
    fake.emit('revision-signal', { domain: 'leads', revision: 7 })
    await vi.advanceTimersByTimeAsync(50)
    fake.emit('revision-signal', { domain: 'leads', revision: 8 })
    await vi.advanceTimersByTimeAsync(100)
    expect(v.invalidateAll).toHaveBeenCalledOnce()
    expect(signal.snapshot().baseline).toEqual({ tasks: 0, leads: 8 })
  })

  it('always dispatches a signal of another domain', async () => {
    const listener = vi.fn()
    signal.onRevisionDirty(listener)
    await start()
    fake.emit('revision-signal', { domain: 'mail', revision: 1 })
    fake.emit('revision-signal', { domain: 'mail', revision: 1 })
    await vi.advanceTimersByTimeAsync(150)
    expect(listener).toHaveBeenCalledWith({ dirty: true, visible: false })
    fake.emit('revision-signal', { domain: 'mail', revision: 1 })
    await vi.advanceTimersByTimeAsync(DISPATCH_GAP_MS)
    expect(listener).toHaveBeenCalledTimes(2)
  })

  it.each([
    { name: 'two signals a second', perSecond: 2 },
    { name: 'twenty a second', perSecond: 20 },
    { name: 'a thousand a second', perSecond: 1_000 },
  ])('refreshes a shown view once a second at most during a burst of $name', async ({ perSecond }) => {
    const v = view()
    const refreshedAt: number[] = []
    v.revalidateOnSignal.mockImplementation(() => refreshedAt.push(Date.now()))
    signal.registerSignalView(v)
    signal.setSignalViewVisible(true)
    await start()
    // The first only sets the baseline.
    fake.emit('revision-signal', { domain: 'leads', revision: 1 })
    const startedAt = Date.now()
    const seconds = 10
    for (let i = 1; i <= seconds * perSecond; i += 1) {
      await vi.advanceTimersByTimeAsync(1_000 / perSecond)
      fake.emit('revision-signal', { domain: 'leads', revision: 1 + i })
    }
    const lastSignalAt = Date.now()
    await vi.advanceTimersByTimeAsync(DISPATCH_GAP_MS)

    // Each refresh is a request of the view's.
    expect(refreshedAt[0]! - startedAt).toBe(1_000 / perSecond + 150)
    for (let i = 1; i < refreshedAt.length; i += 1) {
      expect(refreshedAt[i]! - refreshedAt[i - 1]!).toBeGreaterThanOrEqual(DISPATCH_GAP_MS)
    }
    expect(refreshedAt.length).toBeLessThanOrEqual(seconds + 1)
    expect(refreshedAt.at(-1)!).toBeGreaterThan(lastSignalAt)
  })

  it('marks hidden or inactive views stale instead of refreshing them', async () => {
    const active = view(true)
    const inactive = view(false)
    signal.registerSignalView(active)
    signal.registerSignalView(inactive)
    await start()
    fake.emit('revision-signal', { domain: 'mail', revision: 1 })
    await vi.advanceTimersByTimeAsync(150)
    expect(active.markAllStale).toHaveBeenCalledOnce()
    signal.setSignalViewVisible(true)
    fake.emit('revision-signal', { domain: 'mail', revision: 2 })
    await vi.advanceTimersByTimeAsync(DISPATCH_GAP_MS)
    expect(active.invalidateAll).toHaveBeenCalledOnce()
    expect(inactive.markAllStale).toHaveBeenCalledTimes(2)
  })

  it('drops malformed payloads with a warning', async () => {
    const listener = vi.fn()
    signal.onRevisionDirty(listener)
    await start()
    fake.emit('revision-signal', { domain: 'leads' })
    fake.emit('revision-signal-state', { state: 'open', detail: null })
    await vi.advanceTimersByTimeAsync(200)
    expect(listener).not.toHaveBeenCalled()
    expect(signal.snapshot().bridgeState).toBe('unknown')
    expect(warn).toHaveBeenCalledTimes(2)
  })

  it('shows the sync notice for 5 s after a dispatch while reconnecting, not while live', async () => {
    await start()
    fake.emit('revision-signal-state', { state: 'live', detail: null })
    fake.emit('revision-signal', { domain: 'mail', revision: 1 })
    await vi.advanceTimersByTimeAsync(150)
    expect(signal.syncPending.value).toBe(false)
    expect(signal.isSignalLagging.value).toBe(false)

    fake.emit('revision-signal-state', { state: 'reconnecting', detail: 'Eof' })
    fake.emit('revision-signal', { domain: 'mail', revision: 2 })
    await vi.advanceTimersByTimeAsync(DISPATCH_GAP_MS)
    expect(signal.syncPending.value).toBe(true)
    expect(signal.isSignalLagging.value).toBe(true)
    await vi.advanceTimersByTimeAsync(4_999)
    expect(signal.syncPending.value).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(signal.syncPending.value).toBe(false)
  })

  it('degrades on a closed stream with no detail and probes at 1, 2, 7, 37 and 157 s', async () => {
    await start()
    fake.on('get_data_service_raw', () => rejectWith(dsError('network', 'refused')))
    fake.emit('revision-signal-state', { state: 'closed', detail: null })
    expect(warn).toHaveBeenCalledWith('[useRevisionSignal] bridge closed: no detail')
    expect(warn).toHaveBeenCalledWith('[useRevisionSignal] degraded: bridge closed: no detail')
    expect(signal.snapshot()).toMatchObject({ degraded: true, bridgeState: 'closed' })

    // Each recovery probe is one read with its own network retries (5.2 s at most).
    const probeTimes: number[] = []
    const t0 = Date.now()
    fake.on('get_data_service_raw', () => {
      probeTimes.push(Date.now() - t0)
      return rejectWith(dsError('http_error', 'HTTP 500'))
    })
    await vi.advanceTimersByTimeAsync(160_000)
    expect(probeTimes).toEqual([1_000, 2_000, 7_000, 37_000, 157_000])
  })

  it('leaves degraded mode when a recovery probe succeeds and restarts the stream', async () => {
    await start()
    fake.emit('revision-signal-state', { state: 'closed', detail: 'stream 401: token invalid' })
    await vi.advanceTimersByTimeAsync(1_000)
    expect(signal.snapshot()).toMatchObject({ degraded: false, bridgeState: 'reconnecting' })
    expect(signal.snapshot().baseline).toEqual({ tasks: 1, leads: 1 })
    expect(fake.callsOf('revision_stream_restart')).toHaveLength(2)
  })

  it('degrades when the revision endpoint is missing', async () => {
    fake.on('get_data_service_raw', () => rejectWith(dsError('not_found', 'HTTP 404')))
    signal.setSignalViewVisible(true)
    inflight.trackTask('t-1')
    await start()
    expect(warn).toHaveBeenCalledWith('[useRevisionSignal] degraded: probe 404 (old daemon without revision endpoints)')
    expect(signal.snapshot().degraded).toBe(true)
  })

  it('ignores a refused token and degrades after three other failed probes in a row', async () => {
    fake.on('get_data_service_raw', () => rejectWith(dsError('unauthorized', 'HTTP 401')))
    signal.setSignalViewVisible(true)
    inflight.trackTask('t-1')
    await start()
    await vi.advanceTimersByTimeAsync(3_000)
    expect(signal.snapshot().degraded).toBe(false)

    fake.on('get_data_service_raw', () => rejectWith(dsError('http_error', 'HTTP 500')))
    await vi.advanceTimersByTimeAsync(2_000)
    expect(signal.snapshot().degraded).toBe(false)
    await vi.advanceTimersByTimeAsync(1_000)
    expect(signal.snapshot().degraded).toBe(true)
    expect(warn).toHaveBeenCalledWith(
      '[useRevisionSignal] degraded: probe consecutive failures (3): [upstream] HTTP 500',
    )
  })

  it('on live: leaves degraded mode, revalidates stale views and calls the live callbacks', async () => {
    const v = view()
    const live = vi.fn()
    signal.registerSignalView(v)
    signal.onSignalLive(live)
    await start()
    fake.on('get_data_service_raw', () => rejectWith(dsError('http_error', 'HTTP 500')))
    fake.emit('revision-signal-state', { state: 'closed', detail: 'stream 404: old daemon without endpoint' })
    fake.emit('revision-signal-state', { state: 'live', detail: null })
    expect(signal.snapshot()).toMatchObject({ degraded: false, bridgeState: 'live' })
    expect(v.revalidateIfStale).toHaveBeenCalledOnce()
    expect(live).toHaveBeenCalledOnce()
  })

  it('resets the baseline at log-out so the next signal only sets it again', async () => {
    const listener = vi.fn()
    signal.onRevisionDirty(listener)
    await start()
    fake.emit('revision-signal', { domain: 'tasks', revision: 4 })
    signal.resetRevisionBaseline()
    expect(signal.snapshot()).toMatchObject({ baseline: null, knownDomains: [] })
    fake.emit('revision-signal', { domain: 'tasks', revision: 1 })
    await vi.advanceTimersByTimeAsync(200)
    expect(listener).not.toHaveBeenCalled()
  })

  it('only warns when the stream restart cannot be invoked', async () => {
    removeFakeBridge()
    await signalModule.restartRevisionBridge()
    expect(warn).toHaveBeenCalledWith('[useRevisionSignal] bridge restart invoke failed:', expect.any(Error))
  })
})

describe('revision signals and the window', () => {
  it('revalidates stale views when the native window regains focus', async () => {
    const v = view()
    signal.registerSignalView(v)
    await start()
    expect(fake.listenerCount('quon://focus')).toBe(1)
    fake.emit('quon://focus', null)
    expect(v.revalidateIfStale).toHaveBeenCalledOnce()
  })
})

describe('revision signals and their owner', () => {
  it('ends its subscriptions and timers when its scope stops', async () => {
    const v = view()
    signal.registerSignalView(v)
    signal.setSignalViewVisible(true)
    inflight.trackTask('t-1')
    await start()
    fake.emit('revision-signal', { domain: 'mail', revision: 1 })
    scope.stop()
    await vi.advanceTimersByTimeAsync(0)
    for (const event of ['revision-signal', 'revision-signal-state', 'quon://focus']) {
      expect(fake.listenerCount(event)).toBe(0)
    }
    const probes = revisionProbes()
    await vi.advanceTimersByTimeAsync(5_000)
    expect(revisionProbes()).toBe(probes)
    expect(v.markAllStale).not.toHaveBeenCalled()
    expect(v.invalidateAll).not.toHaveBeenCalled()
  })
})
