// Page-wide dispatcher of data revisions: the native stream's events, a 1 s poll while tasks run,
// and a degraded mode with slow recovery probes when the stream cannot be had.
import { computed, getCurrentScope, onScopeDispose, readonly, ref, type Ref } from 'vue'
import { z } from '../platform/zodSetup'
import { listen, type UnlistenFn } from '../platform/bridge'
import { onWindowFocus } from '../platform/plugins'
import { nativeCommands } from '../platform/nativeCommands'
import { readDataToken } from '../platform/secureStore'
import { useDataService } from '../platform/dataService'
import { toDataViewError } from '../platform/dataViewError'
import { errorText } from '../platform/errorText'
import { defineSharedStore } from './storeScope'
import { hasInflightTasks, onInflightChange } from './inflightTasks'

export const REVISION_PATH = '/api/v1/workspace/revision'
const POLL_INTERVAL_MS = 1_000
const RECOVERY_DELAYS_MS = [1_000, 5_000, 30_000, 120_000] as const
const COALESCE_MS = 150
// Between two dispatches: a burst of signals refreshes the views once a second, whatever its rate.
const MIN_DISPATCH_GAP_MS = 1_000
const SYNC_PENDING_HOLD_MS = 5_000
const MAX_PROBE_FAILURES = 3

export interface SignalView {
  isActive(): boolean
  revalidateIfStale(): void
  invalidateAll(): void
  revalidateOnSignal(startedAt: number): void
  markAllStale(): void
}

export type BridgeState = 'unknown' | 'live' | 'reconnecting' | 'closed'
export interface RevisionDirty {
  dirty: true
  visible: boolean
}
type Domain = 'tasks' | 'leads'
interface Baseline {
  tasks: number
  leads: number
}

const SignalPayload = z.object({ domain: z.string(), revision: z.number() })
const StatePayload = z.object({
  state: z.enum(['live', 'reconnecting', 'closed']),
  detail: z.string().nullable(),
})
const RevisionEnvelope = z.object({ revisions: z.object({ tasks: z.number(), leads: z.number() }) })

/** A copy of the dispatcher's state, for diagnostics. */
export interface RevisionSignalSnapshot {
  baseline: Baseline | null
  knownDomains: Domain[]
  bridgeState: BridgeState
  degraded: boolean
  syncPending: boolean
  visibleCount: number
  polling: boolean
  recoveryAttempt: number
  /** How many "revision-signal" events have arrived, well-formed or not. */
  signalsReceived: number
}

export interface RevisionSignal {
  /** Starts the dispatcher once; later calls return the first start. */
  startRevisionSignal(): Promise<void>
  registerSignalView(view: SignalView): () => void
  setSignalViewVisible(visible: boolean): void
  onRevisionDirty(listener: (event: RevisionDirty) => void): () => void
  onSignalLive(callback: () => void): () => void
  /** True while degraded or while the stream is not live. */
  isSignalLagging: Readonly<Ref<boolean>>
  syncPending: Readonly<Ref<boolean>>
  resetRevisionBaseline(): void
  snapshot(): RevisionSignalSnapshot
}

type Timer = ReturnType<typeof setTimeout>

function documentVisible(): boolean {
  return typeof document === 'undefined' || document.visibilityState !== 'hidden'
}

/** Restarts the native stream with the given data-service token. */
async function restartStream(token: string | null): Promise<void> {
  try {
    await nativeCommands.revisionStreamRestart(token)
  } catch (error) {
    console.warn('[useRevisionSignal] bridge restart invoke failed:', error)
  }
}

/** Restarts the native stream with the current data-service token. */
export async function restartRevisionBridge(): Promise<void> {
  await restartStream(await readDataToken('revision-signal'))
}

/** Restarts the stream with no token at all, so nothing keeps using a signed-out account's token. */
export function restartRevisionBridgeSignedOut(): Promise<void> {
  return restartStream(null)
}

/**
 * One dispatcher. Its timers, subscriptions and listeners belong to the effect scope it is created
 * in and end when that scope stops.
 */
export function createRevisionSignal(): RevisionSignal {
  const bridgeState = ref<BridgeState>('unknown')
  const degraded = ref(false)
  const syncPending = ref(false)
  const isSignalLagging = computed(() => degraded.value || bridgeState.value !== 'live')

  const state = {
    baseline: null as Baseline | null,
    knownDomains: new Set<Domain>(),
    visibleCount: 0,
    pollTimer: null as Timer | null,
    probeInFlight: false,
    consecutiveProbeFailures: 0,
    recoveryTimer: null as Timer | null,
    recoveryAttempt: 0,
    dispatchTimer: null as Timer | null,
    dispatchStart: 0,
    lastDispatchAt: null as number | null,
    syncTimer: null as Timer | null,
    signalsReceived: 0,
    started: null as Promise<void> | null,
    stopped: false,
  }
  const views = new Set<SignalView>()
  const dirtyListeners = new Set<(event: RevisionDirty) => void>()
  const liveCallbacks = new Set<() => void>()
  // What start subscribed to; each entry undoes one subscription.
  const unsubscribes: (() => void)[] = []

  function clearTimer(key: 'pollTimer' | 'recoveryTimer' | 'dispatchTimer' | 'syncTimer'): void {
    const timer = state[key]
    if (timer !== null) {
      clearTimeout(timer)
      state[key] = null
    }
  }

  function pollWanted(): boolean {
    return !state.stopped && state.visibleCount > 0 && documentVisible() && hasInflightTasks() && !degraded.value
  }

  function planPoll(): void {
    if (!pollWanted()) clearTimer('pollTimer')
    else if (state.pollTimer === null) state.pollTimer = setTimeout(() => void tick(), 0)
  }

  function pollNow(): void {
    if (!pollWanted()) return
    clearTimer('pollTimer')
    void tick()
  }

  async function tick(): Promise<void> {
    state.pollTimer = null
    if (state.probeInFlight || degraded.value) return
    state.probeInFlight = true
    try {
      await probe()
    } finally {
      state.probeInFlight = false
    }
    if (pollWanted() && state.pollTimer === null) state.pollTimer = setTimeout(() => void tick(), POLL_INTERVAL_MS)
  }

  async function probe(): Promise<void> {
    let answer: unknown
    try {
      answer = await useDataService().getData(REVISION_PATH)
    } catch (error) {
      const failure = toDataViewError(error)
      if (failure.kind === 'not-found') {
        degrade('probe 404 (old daemon without revision endpoints)')
      } else if (failure.kind !== 'auth') {
        console.warn('[useRevisionSignal] probe failed (will retry next tick):', failure)
        state.consecutiveProbeFailures += 1
        if (state.consecutiveProbeFailures >= MAX_PROBE_FAILURES) {
          state.consecutiveProbeFailures = 0
          degrade(`probe consecutive failures (${MAX_PROBE_FAILURES}): ${errorText(failure)}`)
        }
      }
      return
    }
    const parsed = RevisionEnvelope.safeParse(answer)
    if (!parsed.success) {
      console.warn('[useRevisionSignal] revision envelope mismatch:', z.prettifyError(parsed.error))
      return
    }
    state.consecutiveProbeFailures = 0
    state.recoveryAttempt = 0
    applyRevisions(parsed.data.revisions)
  }

  function applyRevisions(next: Baseline): void {
    const previous = state.baseline
    state.baseline = { tasks: next.tasks, leads: next.leads }
    state.knownDomains.add('tasks')
    state.knownDomains.add('leads')
    if (previous && (previous.tasks !== next.tasks || previous.leads !== next.leads)) dispatch()
  }

  function degrade(reason: string): void {
    if (degraded.value || state.stopped) return
    degraded.value = true
    bridgeState.value = 'closed'
    clearTimer('pollTimer')
    console.warn(`[useRevisionSignal] degraded: ${reason}`)
    armRecovery(RECOVERY_DELAYS_MS[0])
  }

  function armRecovery(delay: number): void {
    clearTimer('recoveryTimer')
    if (!state.stopped) state.recoveryTimer = setTimeout(() => void recoveryProbe(), delay)
  }

  function leaveDegraded(): void {
    degraded.value = false
    state.recoveryAttempt = 0
    clearTimer('recoveryTimer')
  }

  async function recoveryProbe(): Promise<void> {
    state.recoveryTimer = null
    if (!degraded.value) return
    let parsed: z.infer<typeof RevisionEnvelope> | null = null
    try {
      const result = RevisionEnvelope.safeParse(await useDataService().getData(REVISION_PATH))
      if (result.success) parsed = result.data
    } catch {
      // Recovery probes are silent.
    }
    if (!degraded.value || state.stopped) return
    if (parsed === null) {
      const delay = RECOVERY_DELAYS_MS[Math.min(state.recoveryAttempt, RECOVERY_DELAYS_MS.length - 1)]!
      state.recoveryAttempt += 1
      armRecovery(delay)
      return
    }
    leaveDegraded()
    state.consecutiveProbeFailures = 0
    bridgeState.value = 'reconnecting'
    applyRevisions(parsed.revisions)
    void restartRevisionBridge()
    planPoll()
  }

  function dispatch(): void {
    if (state.dispatchTimer !== null || state.stopped) return
    const now = Date.now()
    state.dispatchStart = now
    const sinceLast = state.lastDispatchAt === null ? Infinity : now - state.lastDispatchAt
    state.dispatchTimer = setTimeout(fireDispatch, Math.max(COALESCE_MS, MIN_DISPATCH_GAP_MS - sinceLast))
  }

  function fireDispatch(): void {
    state.dispatchTimer = null
    state.lastDispatchAt = Date.now()
    const shown = state.visibleCount > 0 && documentVisible()
    for (const view of [...views]) {
      if (shown && view.isActive()) {
        view.invalidateAll()
        view.revalidateOnSignal(state.dispatchStart)
      } else {
        view.markAllStale()
      }
    }
    if (degraded.value || bridgeState.value !== 'live') {
      syncPending.value = true
      clearTimer('syncTimer')
      state.syncTimer = setTimeout(() => {
        state.syncTimer = null
        syncPending.value = false
      }, SYNC_PENDING_HOLD_MS)
    }
    for (const listener of [...dirtyListeners]) listener({ dirty: true, visible: shown })
  }

  function handleSignal(payload: unknown): void {
    state.signalsReceived += 1
    const parsed = SignalPayload.safeParse(payload)
    if (!parsed.success) {
      console.warn('[useRevisionSignal] malformed revision-signal payload dropped:', payload)
      return
    }
    const { domain, revision } = parsed.data
    if (domain !== 'tasks' && domain !== 'leads') {
      dispatch()
      return
    }
    const { baseline } = state
    if (state.knownDomains.has(domain)) {
      if (baseline && revision <= baseline[domain]) return
      state.baseline = { ...(baseline ?? { tasks: 0, leads: 0 }), [domain]: revision }
      dispatch()
      return
    }
    state.knownDomains.add(domain)
    state.baseline = { tasks: baseline?.tasks ?? 0, leads: baseline?.leads ?? 0, [domain]: revision }
  }

  function handleState(payload: unknown): void {
    const parsed = StatePayload.safeParse(payload)
    if (!parsed.success) {
      console.warn('[useRevisionSignal] malformed revision-signal-state payload dropped:', payload)
      return
    }
    const { state: next, detail } = parsed.data
    bridgeState.value = next
    if (next === 'closed') {
      const text = detail ?? 'no detail'
      console.warn(`[useRevisionSignal] bridge closed: ${text}`)
      if (!degraded.value) degrade(`bridge closed: ${text}`)
    } else if (next === 'live') {
      if (degraded.value) {
        leaveDegraded()
        planPoll()
      }
      revalidateIfStale()
    }
  }

  function revalidateIfStale(): void {
    for (const view of [...views]) {
      if (view.isActive()) view.revalidateIfStale()
    }
    for (const callback of [...liveCallbacks]) callback()
    planPoll()
    pollNow()
  }

  function onVisibilityChange(): void {
    if (documentVisible()) revalidateIfStale()
    else planPoll()
  }

  /** Keeps an unsubscribe; one that arrives after stop runs at once. */
  function keep(unlisten: UnlistenFn): void {
    const undo = () => void unlisten().catch(() => undefined)
    if (state.stopped) undo()
    else unsubscribes.push(undo)
  }

  function addDomListener(target: EventTarget, type: string, handler: () => void): void {
    target.addEventListener(type, handler)
    unsubscribes.push(() => target.removeEventListener(type, handler))
  }

  async function start(): Promise<void> {
    try {
      await Promise.all([
        listen('revision-signal', (event) => handleSignal(event.payload)).then(keep),
        listen('revision-signal-state', (event) => handleState(event.payload)).then(keep),
      ])
    } catch (error) {
      console.warn('[useRevisionSignal] event subscription failed:', error)
    }
    if (state.stopped) return
    if (typeof document !== 'undefined') addDomListener(document, 'visibilitychange', onVisibilityChange)
    if (typeof window !== 'undefined') {
      addDomListener(window, 'online', revalidateIfStale)
      addDomListener(window, 'focus', revalidateIfStale)
    }
    onWindowFocus(revalidateIfStale).then(keep, (error: unknown) =>
      console.warn('[useRevisionSignal] window focus subscription failed:', error),
    )
    unsubscribes.push(onInflightChange(() => planPoll()))
    await restartRevisionBridge()
    planPoll()
  }

  function stop(): void {
    state.stopped = true
    clearTimer('pollTimer')
    clearTimer('recoveryTimer')
    clearTimer('dispatchTimer')
    clearTimer('syncTimer')
    for (const undo of unsubscribes.splice(0)) undo()
    views.clear()
    dirtyListeners.clear()
    liveCallbacks.clear()
  }

  if (getCurrentScope()) onScopeDispose(stop)

  function addTo<T>(set: Set<T>, item: T): () => void {
    set.add(item)
    return () => {
      set.delete(item)
    }
  }

  return {
    startRevisionSignal() {
      state.started ??= start()
      return state.started
    },
    registerSignalView: (view) => addTo(views, view),
    setSignalViewVisible(visible) {
      state.visibleCount = Math.max(0, state.visibleCount + (visible ? 1 : -1))
      planPoll()
    },
    onRevisionDirty: (listener) => addTo(dirtyListeners, listener),
    onSignalLive: (callback) => addTo(liveCallbacks, callback),
    isSignalLagging: readonly(isSignalLagging),
    syncPending: readonly(syncPending),
    resetRevisionBaseline() {
      state.baseline = null
      state.knownDomains.clear()
      syncPending.value = false
      clearTimer('syncTimer')
      planPoll()
    },
    snapshot() {
      return {
        baseline: state.baseline ? { ...state.baseline } : null,
        knownDomains: [...state.knownDomains],
        bridgeState: bridgeState.value,
        degraded: degraded.value,
        syncPending: syncPending.value,
        visibleCount: state.visibleCount,
        polling: state.pollTimer !== null || state.probeInFlight,
        recoveryAttempt: state.recoveryAttempt,
        signalsReceived: state.signalsReceived,
      }
    },
  }
}

/** The page's one dispatcher, kept for the page's life. */
export const useRevisionSignal = defineSharedStore(createRevisionSignal)
