// How a task row reads on the board: what was typed against what was actually searched, times
// and durations.
import { formatTimestamp } from '../frame/account'
import type { SearchContext, TaskRow } from './taskRecords'
import { TASK_TYPES } from './taskVocabulary'

type TaskLike = Pick<TaskRow, 'product' | 'market' | 'task_type' | 'search_context'>

export interface DisplayText {
  text: string
  /** The search differs from what the user typed. */
  changed: boolean
}

const NOT_RECORDED = '实际检索条件未记录'

export function productDisplay(task: TaskLike): DisplayText {
  if (!task.search_context) return { text: task.product, changed: false }
  const searched = task.search_context.product
  return { text: searched, changed: searched !== task.product }
}

function marketText(market: SearchContext['markets'][number]): string {
  return market.iso2 ? `${market.name} (${market.iso2})` : market.name
}

export function marketDisplay(task: TaskLike): DisplayText {
  const markets = task.search_context?.markets ?? []
  if (markets.length === 0) return { text: task.market, changed: false }
  const first = marketText(markets[0]!)
  if (markets.length === 1) return { text: first, changed: markets[0]!.name !== task.market }
  return { text: `${first} 等 ${markets.length} 国`, changed: true }
}

export function productTooltip(task: TaskLike): string {
  const fullName = TASK_TYPES[task.task_type].fullName
  const display = productDisplay(task)
  if (display.changed) return `原文：${task.product} · 实际搜索：${display.text} · ${fullName}`
  if (task.task_type === 'discover' && !task.search_context) return `${task.product} · ${fullName} · ${NOT_RECORDED}`
  return `${task.product} · ${fullName}`
}

export function marketTooltip(task: TaskLike): string {
  if (task.search_context) {
    const all = task.search_context.markets.map(marketText).join('、')
    return `原文：${task.market} · 实际搜索：${all}`
  }
  return task.task_type === 'discover' ? `${task.market} · ${NOT_RECORDED}` : task.market
}

/** Start time in local time as YYYY-MM-DD HH:MM:SS, the raw text when unparsable, "—" when null. */
export function formatStartTime(value: string | null): string {
  return value === null ? '—' : formatTimestamp(value)
}

/** Duration between start and end: "45s", "1m 05s", "1h 02m"; "—" when it cannot be told. */
export function formatDuration(start: string | null, end: string | null): string {
  if (start === null || end === null) return '—'
  const from = Date.parse(start)
  const to = Date.parse(end)
  if (Number.isNaN(from) || Number.isNaN(to) || to < from) return '—'
  const seconds = Math.floor((to - from) / 1000)
  const two = (n: number) => String(n).padStart(2, '0')
  if (seconds < 60) return `${seconds}s`
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ${two(seconds % 60)}s`
  return `${Math.floor(seconds / 3600)}h ${two(Math.floor((seconds % 3600) / 60))}m`
}
