import { computed, ref, shallowRef, toValue, type ComputedRef, type MaybeRefOrGetter, type Ref } from 'vue'
import { z } from '../platform/zodSetup'
import { useDataService, type DataServiceClient } from '../platform/dataService'
import { defineSharedStore } from '../shared/storeScope'
import { singleFlight } from '../shared/async/singleFlight'
import { generationCounter } from '../shared/async/generation'
import { percentEncode } from '../shared/percentEncode'

// ---- Account snapshot ----

/** The fields of the account-balance answer the gate reads; the rest of the record rides along. */
export interface AccountSnapshot {
  usable: boolean
  balance: number
  membership_expires_at: string | null
  [key: string]: unknown
}

export type SnapshotLoadResult = { ok: true; data: AccountSnapshot } | { ok: false }
export type SnapshotLoader = () => Promise<SnapshotLoadResult>

export const useAccountSnapshot = defineSharedStore(() => {
  const current = shallowRef<AccountSnapshot | null>(null)
  const account = computed(() => current.value)

  function setAccount(next: AccountSnapshot | null): void {
    current.value = next
  }

  const refresh = singleFlight(async (loader: SnapshotLoader): Promise<void> => {
    try {
      const result = await loader()
      current.value = result.ok ? result.data : null
    } catch (error) {
      // Without account information nothing is blocked: the platform still bills and refuses on its side.
      console.error('账户内存态刷新失败（消费门 fail-open）:', error)
      current.value = null
    }
  })

  return { account, snapshot: account, setAccount, refresh }
})

// ---- Gate ----

export type GateReason = 'insufficient' | 'membership'

export interface ConsumptionGate {
  blocked: boolean
  reason: GateReason | null
  message: string
}

export const OPEN_GATE: Readonly<ConsumptionGate> = Object.freeze({ blocked: false, reason: null, message: '' })

export const INSUFFICIENT_MESSAGE = '账户当前不可发起消费（credits 余额不足或账户受限）；请充值或联系商务。'

export type MembershipLabel = '未开通' | '有效' | '已过期'

export function membershipLabel(account: Pick<AccountSnapshot, 'usable' | 'membership_expires_at'>): MembershipLabel {
  if (account.membership_expires_at === null) return '未开通'
  return account.usable ? '有效' : '已过期'
}

export function computeGate(snapshot: AccountSnapshot | null): ConsumptionGate {
  if (snapshot === null) return { ...OPEN_GATE }
  if (!snapshot.usable) {
    const action = snapshot.membership_expires_at === null ? '开通' : '续费以恢复使用'
    return {
      blocked: true,
      reason: 'membership',
      message: `会员${membershipLabel(snapshot)}，暂不可发起消费；请联系商务${action}。`,
    }
  }
  if (snapshot.balance <= 0) return { blocked: true, reason: 'insufficient', message: INSUFFICIENT_MESSAGE }
  return { ...OPEN_GATE }
}

export function useConsumptionGate(): ComputedRef<ConsumptionGate> {
  const { account } = useAccountSnapshot()
  return computed(() => computeGate(account.value))
}

// ---- Credit prices and texts ----

export type ProfilingDepth = 'quick' | 'standard' | 'deep'

export interface DepthOption {
  value: ProfilingDepth
  label: string
  price: number
  hint: string
}

export const DEPTH_PRICES: Readonly<Record<ProfilingDepth, number>> = Object.freeze({
  quick: 30,
  standard: 50,
  deep: 100,
})
export const ENRICH_PRICE = 50
export const DISCOVER_PRICE_PER_LEAD = 10
export const DEFAULT_DEPTH: ProfilingDepth = 'standard'

export const DEPTH_OPTIONS: readonly DepthOption[] = Object.freeze([
  {
    value: 'quick',
    label: '快速',
    price: DEPTH_PRICES.quick,
    hint: `约 1-2 分钟 · ${DEPTH_PRICES.quick} credits · 仅初筛，重大负面可能漏检`,
  },
  {
    value: 'standard',
    label: '标准',
    price: DEPTH_PRICES.standard,
    hint: `约 3-5 分钟 · ${DEPTH_PRICES.standard} credits · 均衡推荐`,
  },
  {
    value: 'deep',
    label: '深度',
    price: DEPTH_PRICES.deep,
    hint: `约 5-8 分钟 · ${DEPTH_PRICES.deep} credits · 覆盖最全`,
  },
] as const)

export function isProfilingDepth(value: unknown): value is ProfilingDepth {
  return value === 'quick' || value === 'standard' || value === 'deep'
}

export function depthOption(depth: string): DepthOption | null {
  return DEPTH_OPTIONS.find((option) => option.value === depth) ?? null
}

export function costText(taskType: string): string {
  if (taskType === 'enrich') return `将消耗 ${ENRICH_PRICE} credits（挖到联系人时扣，未挖到不计费）`
  if (taskType === 'profiling') {
    return `将按当前档位重新消耗一次背调额度（快速 ${DEPTH_PRICES.quick} / 标准 ${DEPTH_PRICES.standard} / 深度 ${DEPTH_PRICES.deep} credits）`
  }
  return `将按新增条数消耗拓客额度（每条 ${DISCOVER_PRICE_PER_LEAD} credits）`
}

/** An unknown depth shows as given, priced like the default depth the platform falls back to. */
export function estimatedConsumptionText(count: number, depth: string): string {
  const option = depthOption(depth)
  const label = option ? option.label : depth
  const price = option ? option.price : DEPTH_PRICES[DEFAULT_DEPTH]
  return `预计消耗：${count} 家 × ${label}档 ${price} credits`
}

export function rerunConfirmBody(taskType: string): string {
  return `该任务上次执行失败。将新建一个任务；${costText(taskType)}。`
}

export function failedTaskHint(taskType: string): string {
  return `该任务已失败；重试将按原参数重新发起，${costText(taskType)}。`
}

export const RERUN_TEXTS = Object.freeze({
  title: '确认重新发起？',
  confirmLabel: '重新发起',
  started: '已重新发起，正在任务板运行',
  failure: '重新发起失败，请稍后重试',
  missingParams: '无法获取原任务参数，暂不能重新发起',
})

export const CANCEL_TEXTS = Object.freeze({
  title: '确认取消任务？',
  body: '取消后该任务不会开始执行，也不会计费。',
  confirmLabel: '确认取消',
  failure: '取消失败，请稍后重试',
  refused: '任务已开始执行，无法取消',
})

// ---- Confirm-action state machine ----

export interface ConfirmActionOptions {
  submit: () => Promise<unknown>
  failureMessage?: string
}

export interface ConfirmAction {
  confirmOpen: Readonly<Ref<boolean>>
  busy: Readonly<Ref<boolean>>
  done: Readonly<Ref<boolean>>
  error: Readonly<Ref<string | null>>
  openConfirm(): void
  cancelConfirm(): void
  /** Resolves when the run it started (if any) has settled. */
  confirm(): Promise<void>
  reset(): void
}

function failureText(error: unknown, fallback: string | undefined): string {
  if (fallback) return fallback
  if (error instanceof Error && error.message) return error.message
  return RERUN_TEXTS.failure
}

export function useConfirmAction(options: ConfirmActionOptions): ConfirmAction {
  const confirmOpen = ref(false)
  const busy = ref(false)
  const done = ref(false)
  const error = ref<string | null>(null)
  const generation = generationCounter()

  function openConfirm(): void {
    if (busy.value || done.value) return
    error.value = null
    confirmOpen.value = true
  }

  function cancelConfirm(): void {
    confirmOpen.value = false
  }

  async function confirm(): Promise<void> {
    confirmOpen.value = false
    if (busy.value || done.value) return
    const ticket = generation.next()
    busy.value = true
    error.value = null
    try {
      await options.submit()
      if (generation.isCurrent(ticket)) done.value = true
    } catch (failure) {
      if (generation.isCurrent(ticket)) error.value = failureText(failure, options.failureMessage)
    } finally {
      if (generation.isCurrent(ticket)) busy.value = false
    }
  }

  function reset(): void {
    generation.invalidate()
    confirmOpen.value = false
    busy.value = false
    done.value = false
    error.value = null
  }

  return { confirmOpen, busy, done, error, openConfirm, cancelConfirm, confirm, reset }
}

// ---- Task cancel ----

export type TaskActionType = 'discover' | 'profiling' | 'enrich'
export type TaskAction = 'cancel' | 'rerun'

const TASK_COLLECTIONS: Readonly<Record<TaskActionType, string>> = Object.freeze({
  discover: '/api/v1/leads/tasks',
  profiling: '/api/v1/profiling/tasks',
  enrich: '/api/v1/leads/enrich/tasks',
})

export function taskActionPath(taskType: TaskActionType, taskId: string, action: TaskAction): string {
  return `${TASK_COLLECTIONS[taskType]}/${percentEncode(taskId)}/${action}`
}

export function taskCancelPath(taskType: TaskActionType, taskId: string): string {
  return taskActionPath(taskType, taskId, 'cancel')
}

export function taskRerunPath(taskType: TaskActionType, taskId: string): string {
  return taskActionPath(taskType, taskId, 'rerun')
}

/** A running task cannot be stopped from the page; only one still waiting for a worker can. */
export function canCancelStatus(status: string | null | undefined): boolean {
  return status === 'accepted' || status === 'queued'
}

const CancelAnswer = z.object({
  outcome: z.enum(['cancelled', 'not_cancellable']),
  message: z.string().nullish(),
})

export type TaskPoster = Pick<DataServiceClient, 'postData'>

/** Resolves when the task was cancelled; otherwise rejects with the text to show. */
export async function requestTaskCancel(path: string, poster: TaskPoster = useDataService()): Promise<void> {
  let answer: unknown
  try {
    answer = await poster.postData(path, {})
  } catch (cause) {
    throw new Error(CANCEL_TEXTS.failure, { cause })
  }
  // A service that answers 204 No Content (or nothing at all) has accepted the cancel.
  if (answer === null) return
  const parsed = CancelAnswer.safeParse(answer)
  if (!parsed.success) {
    console.warn('取消任务应答数据结构不匹配: ', parsed.error.message)
    throw new Error(CANCEL_TEXTS.failure, { cause: parsed.error })
  }
  if (parsed.data.outcome === 'not_cancellable') {
    throw new Error(parsed.data.message || CANCEL_TEXTS.refused)
  }
}

export interface TaskCancelOptions {
  status: MaybeRefOrGetter<string | null | undefined>
  path: MaybeRefOrGetter<string>
  poster?: TaskPoster
  onSettled: () => void
}

export interface TaskCancel extends ConfirmAction {
  canCancel: ComputedRef<boolean>
}

export function useTaskCancel(options: TaskCancelOptions): TaskCancel {
  const canCancel = computed(() => canCancelStatus(toValue(options.status)))
  const action = useConfirmAction({
    async submit() {
      try {
        await requestTaskCancel(toValue(options.path), options.poster ?? useDataService())
      } finally {
        // The panel reloads the task whatever the answer was.
        options.onSettled()
      }
    },
  })
  return { canCancel, ...action }
}
