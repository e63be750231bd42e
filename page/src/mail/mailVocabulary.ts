// Names and texts the mail pages share: preset sequences, rhythm and progress, templates, replies.

export interface PresetSequence {
  id: string
  title: string
  description: string
}

export const PRESET_SEQUENCES: readonly PresetSequence[] = Object.freeze([
  {
    id: 'standard-4step',
    title: '标准节奏',
    description: '适合多数拓客场景：首封介绍 + 三次温和跟进，节奏平稳不打扰。',
  },
  {
    id: 'aggressive-7step',
    title: '深度跟进',
    description: '适合高意向线索：首周跟得更勤（第 1/3/5/7 天），再延续到第 15/30 天，把「还没回」的线索多次唤醒。',
  },
])

const CUSTOM_SEQUENCE_DESCRIPTION = '自定义跟进节奏（按已配置的封数与间隔推进）。'

function preset(id: string): PresetSequence | undefined {
  return PRESET_SEQUENCES.find((p) => p.id === id)
}

export function sequenceTitle(id: string): string {
  return preset(id)?.title ?? id
}

export function rhythmText(intervals: readonly number[], templates: readonly string[]): string {
  if (intervals.length === 0) return templates.length === 0 ? '' : `共 ${templates.length} 封`
  const later = intervals.slice(1).filter((days) => days > 0)
  if (later.length === 0) return `共 ${intervals.length} 封`
  return `共 ${intervals.length} 封 · 今天、第 ${later.join('/')} 天各发一封`
}

interface SequenceShape {
  sequence_id: string
  name: string
  step_intervals: readonly number[]
  step_templates: readonly string[]
}

export interface SequenceCopy {
  title: string
  description: string
  totalSteps: number
  rhythm: string
}

function sequenceKey(sequence: { sequence_id: string; name: string }): string {
  return sequence.sequence_id || sequence.name
}

export function sequenceCopy(sequence: SequenceShape): SequenceCopy {
  const key = sequenceKey(sequence)
  return {
    title: sequenceTitle(key),
    description: preset(key)?.description ?? CUSTOM_SEQUENCE_DESCRIPTION,
    totalSteps: sequence.step_templates.length || sequence.step_intervals.length,
    rhythm: rhythmText(sequence.step_intervals, sequence.step_templates),
  }
}

export function progressLabel(summary: {
  sequence_id: string
  name: string
  status_counts: { active: number; paused: number; completed: number }
}): string {
  const name = sequenceTitle(sequenceKey(summary))
  const following = summary.status_counts.active + summary.status_counts.paused
  if (following > 0) return `${name} · ${following} 人跟进中`
  if (summary.status_counts.completed > 0) return `${name} · 已完成 ${summary.status_counts.completed} 人`
  return name
}

export const BUILTIN_TEMPLATE_NAMES: Readonly<Record<string, string>> = Object.freeze({
  'b2b-intro': '首次联系',
  'b2b-followup': '跟进补充',
  'b2b-question': '需求提问',
  'b2b-value': '价值说明',
  'b2b-breakup-soft': '温和收尾',
  'b2b-breakup': '最终收尾',
})

export function templateDisplayName(name: string, displayName?: string | null): string {
  const shown = displayName?.trim()
  if (shown) return shown
  const key = name.trim()
  return (Object.hasOwn(BUILTIN_TEMPLATE_NAMES, key) && BUILTIN_TEMPLATE_NAMES[key]) || key
}

export function replyClassificationLabel(classification: string): string {
  return classification === 'auto_reply' ? '自动回复' : '真人回复'
}

const mailTimeFormat = new Intl.DateTimeFormat('zh-CN', {
  month: 'numeric',
  day: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
})

export function formatMailTime(value: string | null | undefined): string {
  if (value === null || value === undefined) return '—'
  const time = new Date(value)
  return Number.isNaN(time.getTime()) ? value : mailTimeFormat.format(time)
}
