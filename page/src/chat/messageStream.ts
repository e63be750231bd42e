// The conversation on screen: the user's prompts, the agent's streamed replies and its data cards,
// sending with or without a skill, stopping a reply, and the prompts queued while offline.
import { readonly, ref, shallowRef, type Ref } from 'vue'
import { parseEmbedPayload, type EmbedPayload } from '../cards/embedPayload'
import { NOT_CONNECTED_TEXT, type GatewayConnection } from './gatewayConnection'
import type { GatewayEvent } from './rpcClient'
import { isPlainObject } from './requestRecords'
import { notifyReplyDone, trackWindowFocus } from './replyNotice'

export interface ChatSkill {
  name: string
  /** The user's own instruction. */
  prompt: string
  /** The full text the gateway expanded the skill into (empty for stored history). */
  expanded: string
}

/** Why a reply ended before its completion: the user stopped it, or the connection dropped. */
export type ReplyCut = 'stopped' | 'dropped'

export interface ChatMessage {
  id: string
  role: 'user' | 'assistant'
  content: string
  ts: number
  status?: 'error'
  skill?: ChatSkill
  embed?: EmbedPayload
  /** Set on a reply that ended without its completion, so it never reads as a whole answer. */
  incomplete?: ReplyCut
}

export interface QueuedPrompt {
  text: string
  queuedAt: number
}

export interface MessageStreamOptions {
  /** Interrupting a turn also ends the tool progress it showed. */
  onInterrupt(): void
  isFocused?: () => boolean
  notify?: (focused: boolean, text: string) => Promise<void>
  newId?: () => string
}

const EMBED_COMMAND_PREFIX = 'quon embed'

export function isAbortError(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'AbortError'
}

function payloadOf(event: GatewayEvent): Record<string, unknown> {
  return isPlainObject(event.payload) ? event.payload : {}
}

export function createMessageStream(core: GatewayConnection, options: MessageStreamOptions) {
  const { client } = core
  const newId = options.newId ?? (() => crypto.randomUUID())
  const isFocused = options.isFocused ?? trackWindowFocus()
  const notify = options.notify ?? notifyReplyDone

  const messages = shallowRef<readonly ChatMessage[]>([])
  const draftingId = ref<string | null>(null)
  const isWaiting = ref(false)
  const offlineQueue: QueuedPrompt[] = []
  // The prompt being written and its chosen skill: kept here so leaving the chat view loses neither.
  const composerText = ref('')
  const composerSkill = ref<string | null>(null)
  let drafting: ChatMessage | null = null
  let suppressed = false
  let promptController: AbortController | null = null

  function append(message: ChatMessage): void {
    messages.value = [...messages.value, message]
  }

  /** Replaces the message with that id; a message no longer listed (a resume replaced the list) is added again. */
  function replace(message: ChatMessage): void {
    const list = messages.value
    const index = list.findIndex((m) => m.id === message.id)
    if (index < 0) {
      append(message)
      return
    }
    const next = list.slice()
    next[index] = message
    messages.value = next
  }

  /** Changes a message still listed; one a resume replaced stays gone. */
  function update(id: string, change: Partial<ChatMessage>): void {
    const message = messages.value.find((m) => m.id === id)
    if (message) replace({ ...message, ...change })
  }

  function startPrompt(): AbortController {
    suppressed = false
    isWaiting.value = true
    const controller = new AbortController()
    promptController = controller
    return controller
  }

  function endPrompt(controller: AbortController | null = promptController): void {
    isWaiting.value = false
    if (promptController === controller) promptController = null
  }

  function stopDrafting(): void {
    drafting = null
    draftingId.value = null
  }

  /** The reply being streamed ends here: its text stays, marked as cut short. */
  function cutDraft(reason: ReplyCut): void {
    if (drafting) update(drafting.id, { incomplete: reason })
    stopDrafting()
  }

  /** Sending ends a reply still streaming (or whose completion never came): the next answer starts below. */
  function endReplyInProgress(): void {
    if (drafting) interruptTurn()
  }

  async function send(text: string): Promise<void> {
    endReplyInProgress()
    suppressed = false
    const message: ChatMessage = { id: newId(), role: 'user', content: text, ts: Date.now() }
    append(message)
    const live = core.sessionId.value
    if (core.state.value !== 'open' || live === null) {
      offlineQueue.push({ text, queuedAt: Date.now() })
      return
    }
    const controller = startPrompt()
    try {
      await client.request('prompt.submit', { session_id: live, text }, undefined, controller.signal)
    } catch (error) {
      endPrompt(controller)
      if (isAbortError(error)) return
      console.warn('prompt.submit failed:', error)
      update(message.id, { status: 'error' })
    }
  }

  async function sendSkillMessage(slug: string, instruction: string): Promise<void> {
    const live = core.sessionId.value
    if (core.state.value !== 'open' || live === null) throw new Error(NOT_CONNECTED_TEXT)
    endReplyInProgress()
    const controller = startPrompt()
    let message: ChatMessage
    try {
      const answer = await client.request<unknown>(
        'command.dispatch',
        { name: slug, arg: instruction },
        undefined,
        controller.signal,
      )
      const dispatched = isPlainObject(answer) ? answer : {}
      const expanded = dispatched.message
      if (dispatched.type !== 'skill' || typeof expanded !== 'string' || expanded === '') {
        throw new Error(`command.dispatch 返回异常（type=${String(dispatched.type)}），消息未发送`)
      }
      const display = dispatched.display
      const name = dispatched.name
      message = {
        id: newId(),
        role: 'user',
        content: typeof display === 'string' && display !== '' ? display : `/${slug} ${instruction}`,
        ts: Date.now(),
        skill: { name: typeof name === 'string' && name !== '' ? name : slug, prompt: instruction, expanded },
      }
      append(message)
    } catch (error) {
      endPrompt(controller)
      if (isAbortError(error)) return
      console.warn('skill 链 dispatch 失败（未发送，重拉 skills 快照）:', error)
      void core.loadSkills()
      throw error
    }
    try {
      await client.request(
        'prompt.submit',
        { session_id: live, text: message.skill!.expanded },
        undefined,
        controller.signal,
      )
    } catch (error) {
      endPrompt(controller)
      if (isAbortError(error)) return
      console.warn('skill 链 prompt.submit failed:', error)
      update(message.id, { status: 'error' })
    }
  }

  /** Stops waiting for this turn on the page; text still streamed for it is dropped. */
  function cancelWait(): void {
    promptController?.abort()
    promptController = null
    isWaiting.value = false
    suppressed = true
  }

  function interruptTurn(): void {
    cancelWait()
    cutDraft('stopped')
    options.onInterrupt()
    const live = core.sessionId.value
    if (live === null) return
    client
      .request('session.interrupt', { session_id: live })
      .catch((error: unknown) => console.warn('session.interrupt failed（本地已取消，服务端 turn 可能仍在跑）:', error))
  }

  client.on('message.delta', (event) => {
    if (suppressed) return
    isWaiting.value = false
    promptController = null
    const delta = payloadOf(event).text
    const text = typeof delta === 'string' ? delta : ''
    if (drafting) {
      drafting = { ...drafting, content: drafting.content + text }
      replace(drafting)
      return
    }
    drafting = { id: newId(), role: 'assistant', content: text, ts: Date.now() }
    append(drafting)
    draftingId.value = drafting.id
  })

  client.on('message.complete', () => {
    suppressed = false
    isWaiting.value = false
    promptController = null
    const text = drafting?.content ?? ''
    stopDrafting()
    void notify(isFocused(), text)
  })

  client.on('tool.complete', (event) => {
    const payload = payloadOf(event)
    const args = isPlainObject(payload.args) ? payload.args : {}
    if (typeof args.command !== 'string' || !args.command.startsWith(EMBED_COMMAND_PREFIX)) return
    const embed = parseEmbedPayload(payload.result)
    if (embed) append({ id: `embed-${newId()}`, role: 'assistant', content: '', ts: Date.now(), embed })
  })

  /** Sends what was queued offline, in order, to the live session held when the socket opened. */
  async function flushOfflineQueue(): Promise<void> {
    if (offlineQueue.length === 0) return
    const entries = offlineQueue.splice(0)
    for (let i = 0; i < entries.length; i += 1) {
      const live = core.sessionId.value
      if (live === null) {
        console.warn('offline queue resend skipped: sessionId not set (reconnect before session.create)')
        continue
      }
      try {
        await client.request('prompt.submit', { session_id: live, text: entries[i]!.text })
      } catch (error) {
        offlineQueue.unshift(...entries.slice(i))
        throw error
      }
    }
  }

  core.hooks.opened.add(flushOfflineQueue)
  core.hooks.connectionLost.add(() => {
    // The partial reply stays, marked as cut; a reply awaited on the dropped socket never comes.
    cutDraft('dropped')
    suppressed = false
    endPrompt()
  })
  core.hooks.disconnected.add(() => {
    promptController?.abort()
    promptController = null
    offlineQueue.length = 0
    composerText.value = ''
    composerSkill.value = null
    resetConversation()
  })

  /** A new conversation: nothing shown, nothing streaming. */
  function resetConversation(): void {
    messages.value = []
    stopDrafting()
    isWaiting.value = false
    suppressed = false
    promptController = null
  }

  return {
    messages: readonly(messages) as Readonly<Ref<readonly ChatMessage[]>>,
    draftingId: readonly(draftingId) as Readonly<Ref<string | null>>,
    isWaiting: readonly(isWaiting) as Readonly<Ref<boolean>>,
    composerText,
    composerSkill,
    /** Busy: a reply streams or is awaited, so the session must not change under it. */
    isBusy: () => drafting !== null || isWaiting.value,
    send,
    sendSkillMessage,
    cancelWait,
    interruptTurn,
    resetConversation,
    setMessages(list: readonly ChatMessage[]): void {
      messages.value = list
    },
    offlineQueue: (): readonly QueuedPrompt[] => offlineQueue.slice(),
  }
}

export type MessageStream = ReturnType<typeof createMessageStream>
