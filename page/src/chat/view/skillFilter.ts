// Which skills the picker offers for what the user typed after "/".
import type { SkillEntry } from '../connection/skillCatalog'

export interface PickerState {
  open: boolean
  shown: boolean
  matches: readonly SkillEntry[]
  emptyText: string
}

export function skillFilter(text: string): string {
  return text.slice(1).trim().toLowerCase()
}

export function matchSkills(skills: readonly SkillEntry[], filter: string): readonly SkillEntry[] {
  if (filter === '') return skills
  return skills.filter((skill) => {
    const slug = skill.slug.toLowerCase()
    return slug.startsWith(filter) || slug.includes(filter) || skill.description.toLowerCase().includes(filter)
  })
}

export function pickerState(input: {
  text: string
  skillChosen: boolean
  dismissed: boolean
  skills: readonly SkillEntry[]
  loading: boolean
}): PickerState {
  const open = input.text.startsWith('/') && !input.skillChosen && !input.dismissed
  const matches = open ? matchSkills(input.skills, skillFilter(input.text)) : []
  return {
    open,
    shown: open && (input.loading || matches.length > 0 || input.skills.length === 0),
    matches,
    emptyText: input.loading ? '正在加载 skills…' : '当前 profile 无可用 skills',
  }
}
