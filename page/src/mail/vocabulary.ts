// Names the mail side shows for the engine's preset sequences and built-in templates.

export interface PresetSequence {
  id: string
  title: string
  description: string
}

/** The follow-up sequences the engine provides, in this order. */
export const PRESET_SEQUENCES: readonly PresetSequence[] = [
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
]

export function sequenceTitle(id: string): string {
  return PRESET_SEQUENCES.find((s) => s.id === id)?.title ?? id
}

export const BUILTIN_TEMPLATE_NAMES: Readonly<Record<string, string>> = {
  'b2b-intro': '首次联系',
  'b2b-followup': '跟进补充',
  'b2b-question': '需求提问',
  'b2b-value': '价值说明',
  'b2b-breakup-soft': '温和收尾',
  'b2b-breakup': '最终收尾',
}

/** The template's own display name when it has one, else the built-in name, else its key. */
export function templateDisplayName(name: string, displayName?: string | null): string {
  if (displayName && displayName.trim() !== '') return displayName
  const key = name.trim()
  return BUILTIN_TEMPLATE_NAMES[key] ?? key
}
