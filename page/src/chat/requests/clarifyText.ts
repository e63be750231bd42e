// How the agent's questions and their choices read on the question card.
import type { ClarifyAnswer } from './requestRecords'

export interface QuestionText {
  title: string
  /** Lines of the body; an empty line is a gap. */
  body: string[]
}

export interface ChoiceLabel {
  label: string
  recommended: boolean
}

const RECOMMENDED = /\(Recommended\)\s*$/

/** The first line is the title, the rest the body; blank runs shrink to one gap, none at the ends. */
export function presentQuestion(text: string): QuestionText {
  const lines = text
    .replace(/\r\n?/g, '\n')
    .split('\n')
    .map((line) => line.trim())
  while (lines.length > 0 && lines[0] === '') lines.shift()
  while (lines.length > 0 && lines.at(-1) === '') lines.pop()
  const kept = lines.filter((line, i) => line !== '' || lines[i - 1] !== '')
  return { title: kept[0] ?? '请确认', body: kept.slice(1) }
}

export function choiceLabel(choice: string): ChoiceLabel {
  if (!RECOMMENDED.test(choice)) return { label: choice, recommended: false }
  const label = choice.replace(RECOMMENDED, '').trim()
  return { label: label === '' ? '推荐选项' : label, recommended: true }
}

/** An answer as the card shows it once submitted. */
export function answerText(answer: ClarifyAnswer): string {
  const choices = Array.isArray(answer) ? answer : [answer]
  return choices.map((choice) => choiceLabel(choice).label).join('、')
}
