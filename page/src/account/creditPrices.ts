// What billable work costs, and the texts that tell the user before confirming.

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
