// How a stored session's messages become chat messages: the record the gateway answers, the
// messages hidden from the user, and skill invocations shown as the user typed them.
import { z } from '../../platform/zodSetup'
import type { ChatMessage } from '../session/messageStream'

export const StoredMessageSchema = z.object({
  id: z.union([z.number(), z.string()]),
  role: z.string(),
  content: z.string().nullish(),
  timestamp: z.number().nullish(),
})

export const StoredHistorySchema = z.object({
  session_id: z.string(),
  messages: z.array(StoredMessageSchema),
})

export type StoredMessage = z.infer<typeof StoredMessageSchema>

// The prompt the page itself sends to have a data card drawn; the user never typed it.
const EMBED_COMMAND = /^请运行 shell 命令 quon embed \S+(?: --task-id \S+)? --json(?:\s|$)/

const SKILL_HEAD = '[IMPORTANT: The user has invoked the "'
const BUNDLE_MARK = ' skill bundle,'
const LOADED_MARK = 'The full skill content is loaded below.]'
const INSTRUCTION_MARK = 'The user has provided the following instruction alongside the skill invocation: '
const RUNTIME_NOTE = '\n\n[Runtime note:'

export interface SkillInvocation {
  slug: string
  instruction: string
}

export function isEmbedCommand(content: string): boolean {
  return EMBED_COMMAND.test(content)
}

export function parseSkillInvocation(text: string): SkillInvocation | null {
  if (!text.startsWith(SKILL_HEAD)) return null
  const nameEnd = text.indexOf('"', SKILL_HEAD.length)
  if (nameEnd <= SKILL_HEAD.length) return null
  const name = text.slice(SKILL_HEAD.length, nameEnd)
  const slug = name.startsWith('/') ? name.slice(1) : name
  if (text.includes(BUNDLE_MARK)) return { slug, instruction: '' }
  if (!text.includes(LOADED_MARK)) return null
  const at = text.lastIndexOf(INSTRUCTION_MARK)
  if (at < 0) return { slug, instruction: '' }
  let instruction = text.slice(at + INSTRUCTION_MARK.length)
  const note = instruction.indexOf(RUNTIME_NOTE)
  if (note >= 0) instruction = instruction.slice(0, note)
  return { slug, instruction: instruction.trim() }
}

/**
 * The stored list, oldest first, as the chat shows it. `known` holds messages already on screen by
 * id: they keep their objects, so a page of older history does not redraw what is shown.
 */
export function projectHistory(
  stored: readonly StoredMessage[],
  known: ReadonlyMap<string, ChatMessage> = new Map(),
  nowSeconds: number = Date.now() / 1000,
): ChatMessage[] {
  const shown: ChatMessage[] = []
  let hiding = false
  for (const message of stored) {
    const role = message.role
    if (role !== 'user' && role !== 'assistant') continue
    const content = message.content ?? ''
    if (role === 'user') {
      hiding = isEmbedCommand(content)
      if (hiding) continue
    } else if (hiding) {
      continue
    }
    const id = String(message.id)
    const existing = known.get(id)
    if (existing) {
      shown.push(existing)
      continue
    }
    const ts = Math.round((message.timestamp ?? nowSeconds) * 1000)
    const skill = role === 'user' ? parseSkillInvocation(content) : null
    if (skill) {
      shown.push({
        id,
        role,
        content: skill.instruction === '' ? `/${skill.slug}` : `/${skill.slug} ${skill.instruction}`,
        ts,
        skill: { name: skill.slug, prompt: skill.instruction, expanded: '' },
      })
    } else {
      shown.push({ id, role, content, ts })
    }
  }
  return shown
}
