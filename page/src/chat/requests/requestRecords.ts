// The agent's questions to the user, normalised from whatever the gateway sent: an event payload, a
// server request's params, or the snapshot of a resumed session.

export interface ApprovalRequest {
  request_id: string
  command: string
  pattern_key: string
  description: string
}

export type ClarifyAnswer = string | string[]

export interface ClarifyQuestion {
  qid: string
  question: string
  choices: string[]
  multi_select: boolean
}

export interface ClarifyRequest {
  request_id: string
  questions: ClarifyQuestion[]
  question: string
  choices: string[]
  multi_select: boolean
  answers: Record<string, ClarifyAnswer>
}

export interface SudoRequest {
  request_id: string
}

export interface SecretRequest {
  request_id: string
  prompt: string
  env_var: string
  metadata: Record<string, unknown> | null
}

export type ToolPhase = 'running' | 'stalled' | 'awaiting-approval'

export interface ToolProgress {
  name: string
  command?: string
  phase: ToolPhase
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '')
const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== ''
const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []

export function normalizeApproval(value: unknown): ApprovalRequest | null {
  if (!isPlainObject(value) || typeof value.command !== 'string') return null
  return {
    request_id: text(value.request_id),
    command: value.command,
    pattern_key: text(value.pattern_key),
    description: text(value.description),
  }
}

function isAnswer(value: unknown): value is ClarifyAnswer {
  return typeof value === 'string' || (Array.isArray(value) && value.every((v) => typeof v === 'string'))
}

export function normalizeClarify(value: unknown): ClarifyRequest | null {
  if (!isPlainObject(value) || !nonEmpty(value.request_id)) return null
  const questions: ClarifyQuestion[] = []
  if (Array.isArray(value.questions)) {
    for (const q of value.questions) {
      if (!isPlainObject(q) || typeof q.qid !== 'string' || typeof q.question !== 'string') continue
      questions.push({
        qid: q.qid,
        question: q.question,
        choices: texts(q.choices),
        multi_select: q.multi_select === true,
      })
    }
  }
  const question = text(value.question)
  if (questions.length === 0 && question === '') return null
  const answers: Record<string, ClarifyAnswer> = {}
  if (isPlainObject(value.answers)) {
    for (const [qid, answer] of Object.entries(value.answers)) {
      if (isAnswer(answer)) answers[qid] = Array.isArray(answer) ? [...answer] : answer
    }
  }
  return {
    request_id: value.request_id,
    questions,
    question,
    choices: texts(value.choices),
    multi_select: value.multi_select === true,
    answers,
  }
}

export function normalizeSudo(value: unknown): SudoRequest | null {
  if (!isPlainObject(value) || !nonEmpty(value.request_id)) return null
  return { request_id: value.request_id }
}

export function normalizeSecret(value: unknown): SecretRequest | null {
  if (!isPlainObject(value) || !nonEmpty(value.request_id)) return null
  if (typeof value.prompt !== 'string' || typeof value.env_var !== 'string') return null
  return {
    request_id: value.request_id,
    prompt: value.prompt,
    env_var: value.env_var,
    metadata: isPlainObject(value.metadata) ? { ...value.metadata } : null,
  }
}
