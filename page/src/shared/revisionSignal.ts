// Page-wide dispatcher of data revisions: the native stream's events, a 1 s poll while tasks run,
// and a degraded mode with slow recovery probes when the stream cannot be had.
import { computed, readonly, ref } from 'vue'
import { z } from '../platform/zodSetup'
import { listen } from '../platform/bridge'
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

const useDispatcherState = defineSharedStore(() => {
  const bridgeState = ref<BridgeState>('unknown')
  const degraded = ref(false)
  const syncPending = ref(false)
  const lagging = computed(() => degraded.value || bridgeState.value !== 'live')
  return { bridgeState, degraded, syncPending, lagging }
})

let baseline: Baseline | null = null
const knownDomains = new Set<Domain>()
let visibleCount = 0
let pollTimer: ReturnType<typeof setTimeout> | null = null
let probeInFlight = false
let consecutiveProbeFailures = 0
let recoveryTimer: ReturnType<typeof setTimeout> | null = null
let recoveryAttempt = 0
let dispatchTimer: ReturnType<typeof setTimeout> | null = null
let dispatchStart = 0
let syncTimer: ReturnType<typeof setTimeout> | null = null
let started: Promise<void> | null = null
const views = new Set<SignalView>()
const dirtyListeners = new Set<(event: RevisionDirty) => void>()
const liveCallbacks = new Set<() => void>()

function documentVisible(): boolean {
  return typeof document === 'undefined' || document.visibilityState !== 'hidden'
}

function pollWanted(): boolean {
  return visibleCount > 0 && documentVisible() && hasInflightTasks() && !useDispatcherState().degraded.value
}

function cancelPoll(): void {
  if (pollTimer !== null) {
    clearTimeout(pollTimer)
    pollTimer = null
  }
}

function planPoll(): void {
  if (!pollWanted()) cancelPoll()
  else if (pollTimer === null) pollTimer = setTimeout(() => void tick(), 0)
}

function pollNow(): void {
  if (!pollWanted()) return
  cancelPoll()
  void tick()
}

async function tick(): Promise<void> {
  pollTimer = null
  if (probeInFlight || useDispatcherState().degraded.value) return
  probeInFlight = true
  try {
    await probe()
  } finally {
    probeInFlight = false
  }
  if (pollWanted() && pollTimer === null) pollTimer = setTimeout(() => void tick(), POLL_INTERVAL_MS)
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
      consecutiveProbeFailures += 1
      if (consecutiveProbeFailures >= MAX_PROBE_FAILURES) {
        consecutiveProbeFailures = 0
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
  consecutiveProbeFailures = 0
  recoveryAttempt = 0
  applyRevisions(parsed.data.revisions)
}

function applyRevisions(next: Baseline): void {
  const previous = baseline
  baseline = { tasks: next.tasks, leads: next.leads }
  knownDomains.add('tasks')
  knownDomains.add('leads')
  if (previous && (previous.tasks !== next.tasks || previous.leads !== next.leads)) dispatch()
}

function degrade(reason: string): void {
  const state = useDispatcherState()
  if (state.degraded.value) return
  state.degraded.value = true
  state.bridgeState.value = 'closed'
  cancelPoll()
  console.warn(`[useRevisionSignal] degraded: ${reason}`)
  armRecovery(RECOVERY_DELAYS_MS[0])
}

function armRecovery(delay: number): void {
  if (recoveryTimer !== null) clearTimeout(recoveryTimer)
  recoveryTimer = setTimeout(() => void recoveryProbe(), delay)
}

function leaveDegraded(): void {
  useDispatcherState().degraded.value = false
  recoveryAttempt = 0
  if (recoveryTimer !== null) {
    clearTimeout(recoveryTimer)
    recoveryTimer = null
  }
}

async function recoveryProbe(): Promise<void> {
  recoveryTimer = null
  const state = useDispatcherState()
  if (!state.degraded.value) return
  let parsed: z.infer<typeof RevisionEnvelope> | null = null
  try {
    const result = RevisionEnvelope.safeParse(await useDataService().getData(REVISION_PATH))
    if (result.success) parsed = result.data
  } catch {
    // Recovery probes are silent.
  }
  if (!state.degraded.value) return
  if (parsed === null) {
    const delay = RECOVERY_DELAYS_MS[Math.min(recoveryAttempt, RECOVERY_DELAYS_MS.length - 1)]!
    recoveryAttempt += 1
    armRecovery(delay)
    return
  }
  leaveDegraded()
  consecutiveProbeFailures = 0
  state.bridgeState.value = 'reconnecting'
  applyRevisions(parsed.revisions)
  void restartRevisionBridge()
  planPoll()
}

function dispatch(): void {
  if (dispatchTimer !== null) return
  dispatchStart = Date.now()
  dispatchTimer = setTimeout(fireDispatch, COALESCE_MS)
}

function fireDispatch(): void {
  dispatchTimer = null
  const state = useDispatcherState()
  const shown = visibleCount > 0 && documentVisible()
  for (const view of [...views]) {
    if (shown && view.isActive()) {
      view.invalidateAll()
      view.revalidateOnSignal(dispatchStart)
    } else {
      view.markAllStale()
    }
  }
  if (state.degraded.value || state.bridgeState.value !== 'live') {
    state.syncPending.value = true
    if (syncTimer !== null) clearTimeout(syncTimer)
    syncTimer = setTimeout(() => {
      syncTimer = null
      state.syncPending.value = false
    }, SYNC_PENDING_HOLD_MS)
  }
  for (const listener of [...dirtyListeners]) listener({ dirty: true, visible: shown })
}

function handleSignal(payload: unknown): void {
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
  if (knownDomains.has(domain)) {
    if (baseline && revision <= baseline[domain]) return
    baseline = { ...(baseline ?? { tasks: 0, leads: 0 }), [domain]: revision }
    dispatch()
    return
  }
  knownDomains.add(domain)
  baseline = { tasks: baseline?.tasks ?? 0, leads: baseline?.leads ?? 0, [domain]: revision }
}

function handleState(payload: unknown): void {
  const parsed = StatePayload.safeParse(payload)
  if (!parsed.success) {
    console.warn('[useRevisionSignal] malformed revision-signal-state payload dropped:', payload)
    return
  }
  const state = useDispatcherState()
  const { state: next, detail } = parsed.data
  state.bridgeState.value = next
  if (next === 'closed') {
    const text = detail ?? 'no detail'
    console.warn(`[useRevisionSignal] bridge closed: ${text}`)
    if (!state.degraded.value) degrade(`bridge closed: ${text}`)
  } else if (next === 'live') {
    if (state.degraded.value) {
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

/** Restarts the native stream with the current data-service token. */
async function restartStream(token: string | null): Promise<void> {
  try {
    await nativeCommands.revisionStreamRestart(token)
  } catch (error) {
    console.warn('[useRevisionSignal] bridge restart invoke failed:', error)
  }
}

export async function restartRevisionBridge(): Promise<void> {
  await restartStream(await readDataToken('revision-signal'))
}

/** Restarts the stream with no token at all, so nothing keeps using a signed-out account's token. */
export function restartRevisionBridgeSignedOut(): Promise<void> {
  return restartStream(null)
}

async function start(): Promise<void> {
  try {
    await Promise.all([
      listen('revision-signal', (event) => handleSignal(event.payload)),
      listen('revision-signal-state', (event) => handleState(event.payload)),
    ])
  } catch (error) {
    console.warn('[useRevisionSignal] event subscription failed:', error)
  }
  if (typeof document !== 'undefined') document.addEventListener('visibilitychange', onVisibilityChange)
  if (typeof window !== 'undefined') {
    window.addEventListener('online', revalidateIfStale)
    window.addEventListener('focus', revalidateIfStale)
  }
  onWindowFocus(revalidateIfStale).catch((error: unknown) =>
    console.warn('[useRevisionSignal] window focus subscription failed:', error),
  )
  onInflightChange(() => planPoll())
  await restartRevisionBridge()
  planPoll()
}

/** Starts the dispatcher once per page life; later calls return the first start. */
export function startRevisionSignal(): Promise<void> {
  started ??= start()
  return started
}

export function registerSignalView(view: SignalView): () => void {
  views.add(view)
  return () => {
    views.delete(view)
  }
}

export function setSignalViewVisible(visible: boolean): void {
  visibleCount = Math.max(0, visibleCount + (visible ? 1 : -1))
  planPoll()
}

export function onRevisionDirty(listener: (event: RevisionDirty) => void): () => void {
  dirtyListeners.add(listener)
  return () => {
    dirtyListeners.delete(listener)
  }
}

export function onSignalLive(callback: () => void): () => void {
  liveCallbacks.add(callback)
  return () => {
    liveCallbacks.delete(callback)
  }
}

export function resetRevisionBaseline(): void {
  baseline = null
  knownDomains.clear()
  useDispatcherState().syncPending.value = false
  if (syncTimer !== null) {
    clearTimeout(syncTimer)
    syncTimer = null
  }
  planPoll()
}

/** True while degraded or while the stream is not live. */
export function useSignalLagging() {
  return readonly(useDispatcherState().lagging)
}

export function useSyncPending() {
  return readonly(useDispatcherState().syncPending)
}

/** A copy of the dispatcher's state, for diagnostics. */
export function revisionSignalSnapshot() {
  const state = useDispatcherState()
  return {
    baseline: baseline ? { ...baseline } : null,
    knownDomains: [...knownDomains],
    bridgeState: state.bridgeState.value,
    degraded: state.degraded.value,
    syncPending: state.syncPending.value,
    visibleCount,
    polling: pollTimer !== null || probeInFlight,
    recoveryAttempt,
  }
}

export function isSignalLagging(): boolean {
  return useDispatcherState().lagging.value
}
