// The conversation on screen: the user's prompts, the agent's streamed replies and its data cards,
// sending with or without a skill, stopping a reply, and the prompts queued while offline.
import { computed, readonly, ref, shallowRef, type Ref } from 'vue'
import { parseEmbedPayload, type EmbedPayload } from '../../cards/embedPayload'
import { NOT_CONNECTED_TEXT, type GatewayConnection } from '../connection/gatewayConnection'
import { GatewayRpcError, type GatewayEvent } from '../connection/rpcClient'
import { isPlainObject } from '../requests/requestRecords'
import { notifyReplyDone, trackWindowFocus } from './replyNotice'
import { HISTORY_LIMIT, HISTORY_PAGE_SIZE } from '../history/historyLimits'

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
  /** The message on screen that shows it. */
  messageId?: string
}

export interface MessageStreamOptions {
  /** Interrupting a turn also ends the tool progress it showed. */
  onInterrupt(): void
  isFocused?: () => boolean
  notify?: (focused: boolean, text: string) => Promise<void>
  newId?: () => string
  /** How many messages the list holds before the oldest are set aside (default: as many as a stored history shows). */
  listLimit?: number
}

const EMBED_COMMAND_PREFIX = 'quon embed'

export function isAbortError(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'AbortError'
}

function payloadOf(event: GatewayEvent): Record<string, unknown> {
  return isPlainObject(event.payload) ? event.payload : {}
}

/** The list with `message` in place of the one with its id, or added at the end when it is not listed. */
function withMessage(list: readonly ChatMessage[], message: ChatMessage): readonly ChatMessage[] {
  let index = list.length - 1
  while (index >= 0 && list[index]!.id !== message.id) index -= 1
  if (index < 0) return [...list, message]
  if (list[index] === message) return list
  const next = list.slice()
  next[index] = message
  return next
}

export function createMessageStream(core: GatewayConnection, options: MessageStreamOptions) {
  const { client } = core
  const newId = options.newId ?? (() => crypto.randomUUID())
  const isFocused = options.isFocused ?? trackWindowFocus()
  const notify = options.notify ?? notifyReplyDone
  const listLimit = Math.max(options.listLimit ?? HISTORY_LIMIT, HISTORY_PAGE_SIZE)

  // The list changes when a message is added or marked; the reply being streamed is listed once and
  // its growing text lives in `draft`, so a piece of text copies neither the list nor its other messages.
  const listed = shallowRef<readonly ChatMessage[]>([])
  const draft = shallowRef<ChatMessage | null>(null)
  const draftingId = ref<string | null>(null)
  const messages = computed(() => (draft.value ? withMessage(listed.value, draft.value) : listed.value))
  // A long conversation keeps its list bounded: when the user sends (the view is then at the newest
  // message), the oldest messages beyond the limit are set aside whole, and come back a page at a
  // time, as older history does, when the user scrolls up to them.
  const setAside: ChatMessage[] = []
  const setAsideCount = ref(0)
  const isWaiting = ref(false)
  const offlineQueue: QueuedPrompt[] = []
  // The prompt being written and its chosen skill: kept here so leaving the chat view loses neither.
  const composerText = ref('')
  const composerSkill = ref<string | null>(null)
  let drafting: ChatMessage | null = null
  let promptController: AbortController | null = null
  // Text streamed after the user stopped a turn is dropped (the connection drops the rest of that turn's events).
  // Each stop starts a new count, so the answer to a prompt sent before a later stop lifts nothing.
  let stops = 0
  function suppress(on: boolean): void {
    if (on) stops += 1
    core.setTurnStopped(on)
  }
  // A stopped turn may still send events after the gateway answered the stop, and the events carry
  // no turn: the next prompt goes out once every stop is answered, and what arrives before the
  // gateway has taken that prompt is still the stopped turn's.
  let stopsAnswered: Promise<unknown> = Promise.resolve()
  let promptsAfterStop = 0

  // Every message added live (a prompt, a reply, a card): each may be stored by the gateway too.
  let appended = 0

  function append(message: ChatMessage): void {
    listed.value = [...listed.value, message]
    appended += 1
  }

  /** Replaces the message with that id; a message no longer listed (a resume replaced the list) is added again. */
  function replace(message: ChatMessage): void {
    listed.value = withMessage(listed.value, message)
  }

  /** Changes a message still listed; one a resume replaced stays gone. */
  function update(id: string, change: Partial<ChatMessage>): void {
    const message = listed.value.find((m) => m.id === id)
    if (message) replace({ ...message, ...change })
  }

  function boundList(): void {
    const over = listed.value.length - listLimit
    if (over <= 0) return
    // Whole pages: a long chat sets messages aside once a page, not once a message.
    const count = Math.ceil(over / HISTORY_PAGE_SIZE) * HISTORY_PAGE_SIZE
    setAside.push(...listed.value.slice(0, count))
    listed.value = listed.value.slice(count)
    setAsideCount.value = setAside.length
  }

  /** Brings back the newest page of the messages set aside; false when none is. */
  function restoreOlder(): boolean {
    if (setAside.length === 0) return false
    const back = setAside.splice(Math.max(0, setAside.length - HISTORY_PAGE_SIZE))
    listed.value = [...back, ...listed.value]
    setAsideCount.value = setAside.length
    return true
  }

  function clearSetAside(): void {
    setAside.length = 0
    setAsideCount.value = 0
  }

  function startPrompt(): AbortController {
    isWaiting.value = true
    const controller = new AbortController()
    promptController = controller
    return controller
  }

  function endPrompt(controller: AbortController | null = promptController): void {
    isWaiting.value = false
    if (promptController === controller) promptController = null
  }

  /** The reply being streamed ends: its whole text goes into the list, with the change given. */
  function stopDrafting(change: Partial<ChatMessage> = {}): void {
    if (drafting) replace({ ...drafting, ...change })
    drafting = null
    draft.value = null
    draftingId.value = null
  }

  /** The reply being streamed ends here: its text stays, marked as cut short. */
  function cutDraft(reason: ReplyCut): void {
    stopDrafting(drafting ? { incomplete: reason } : {})
  }

  /** Sending ends a reply still streaming (or whose completion never came): the next answer starts below. */
  function endReplyInProgress(): void {
    if (drafting) interruptTurn()
  }

  /**
   * A prompt the gateway did not take: its message says so, and the text goes back into an empty
   * input (with its skill), so the user can send it again without typing it anew.
   */
  function failed(messageId: string, text: string, skill: string | null = null): void {
    update(messageId, { status: 'error' })
    if (composerText.value.trim() !== '' || composerSkill.value !== null) return
    composerText.value = text
    composerSkill.value = skill
  }

  /**
   * Submits a prompt. After a stop it waits until the gateway has answered every stop, and the
   * stopped turn's events stay dropped until the gateway has taken this prompt. False when the user
   * stopped again meanwhile: the prompt never went out.
   */
  async function submitPrompt(live: string, text: string, controller: AbortController): Promise<boolean> {
    if (!core.isTurnStopped()) {
      await client.request('prompt.submit', { session_id: live, text }, undefined, controller.signal)
      return true
    }
    const stop = stops
    promptsAfterStop += 1
    try {
      await stopsAnswered
      if (controller.signal.aborted) return false
      await client.request('prompt.submit', { session_id: live, text }, undefined, controller.signal)
      if (stop === stops) suppress(false)
      return true
    } finally {
      promptsAfterStop -= 1
    }
  }

  async function send(text: string): Promise<void> {
    endReplyInProgress()
    const message: ChatMessage = { id: newId(), role: 'user', content: text, ts: Date.now() }
    append(message)
    boundList()
    const live = core.sessionId.value
    // Until the session of a new socket is in place the prompt waits, and goes to that session.
    if (core.state.value !== 'open' || live === null || !core.ready.value) {
      offlineQueue.push({ text, queuedAt: Date.now(), messageId: message.id })
      return
    }
    const controller = startPrompt()
    try {
      if (!(await submitPrompt(live, text, controller))) failed(message.id, text)
    } catch (error) {
      endPrompt(controller)
      if (isAbortError(error)) return
      console.warn('prompt.submit failed:', error)
      failed(message.id, text)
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
      boundList()
    } catch (error) {
      endPrompt(controller)
      if (isAbortError(error)) return
      console.warn('skill 链 dispatch 失败（未发送，重拉 skills 快照）:', error)
      void core.loadSkills()
      throw error
    }
    try {
      if (!(await submitPrompt(live, message.skill!.expanded, controller))) failed(message.id, instruction, slug)
    } catch (error) {
      endPrompt(controller)
      if (isAbortError(error)) return
      console.warn('skill 链 prompt.submit failed:', error)
      failed(message.id, instruction, slug)
    }
  }

  /** Stops waiting for this turn on the page; text still streamed for it is dropped. */
  function cancelWait(): void {
    promptController?.abort()
    promptController = null
    isWaiting.value = false
    suppress(true)
  }

  function interruptTurn(): void {
    cancelWait()
    cutDraft('stopped')
    options.onInterrupt()
    const live = core.sessionId.value
    if (live === null) return
    const stop = client
      .request('session.interrupt', { session_id: live })
      .catch((error: unknown) => console.warn('session.interrupt failed（本地已取消，服务端 turn 可能仍在跑）:', error))
    stopsAnswered = Promise.all([stopsAnswered, stop])
  }

  core.onSessionEvent('message.delta', (event) => {
    isWaiting.value = false
    promptController = null
    const delta = payloadOf(event).text
    const text = typeof delta === 'string' ? delta : ''
    if (drafting) {
      drafting = { ...drafting, content: drafting.content + text }
      draft.value = drafting
      return
    }
    drafting = { id: newId(), role: 'assistant', content: text, ts: Date.now() }
    append(drafting)
    draft.value = drafting
    draftingId.value = drafting.id
  })

  core.onSessionEvent(
    'message.complete',
    () => {
      // The stopped turn's own completion: the next prompt's reply is still to come.
      if (promptsAfterStop > 0) return
      suppress(false)
      isWaiting.value = false
      promptController = null
      const text = drafting?.content ?? ''
      stopDrafting()
      void notify(isFocused(), text)
    },
    { afterStop: true },
  )

  core.onSessionEvent('tool.complete', (event) => {
    const payload = payloadOf(event)
    const args = isPlainObject(payload.args) ? payload.args : {}
    if (typeof args.command !== 'string' || !args.command.startsWith(EMBED_COMMAND_PREFIX)) return
    const embed = parseEmbedPayload(payload.result)
    if (embed) append({ id: `embed-${newId()}`, role: 'assistant', content: '', ts: Date.now(), embed })
  })

  /**
   * Sends what was queued, in order, to the chat's session once it is in place on the new socket. A
   * prompt the gateway refuses is marked as not sent (its text offered again); a drop meanwhile puts
   * the rest back for the next connection.
   */
  async function flushOfflineQueue(): Promise<void> {
    if (offlineQueue.length === 0) return
    const entries = offlineQueue.splice(0)
    for (let i = 0; i < entries.length; i += 1) {
      const entry = entries[i]!
      const live = core.sessionId.value
      if (live === null) {
        console.warn('offline queue resend skipped: sessionId not set (reconnect before session.create)')
        continue
      }
      try {
        await client.request('prompt.submit', { session_id: live, text: entry.text })
      } catch (error) {
        if (!(error instanceof GatewayRpcError)) {
          offlineQueue.unshift(...entries.slice(i))
          throw error
        }
        console.warn('prompt.submit failed:', error)
        if (entry.messageId !== undefined) failed(entry.messageId, entry.text)
      }
    }
  }

  core.hooks.ready.add(flushOfflineQueue)
  core.hooks.connectionLost.add(() => {
    // The partial reply stays, marked as cut; a reply awaited on the dropped socket never comes.
    cutDraft('dropped')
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
    listed.value = []
    clearSetAside()
    drafting = null
    draft.value = null
    draftingId.value = null
    isWaiting.value = false
    suppress(false)
    promptController = null
  }

  return {
    messages: messages as Readonly<Ref<readonly ChatMessage[]>>,
    /** The list as drawn: the reply being streamed is in it with the text it had when it started. */
    listed: readonly(listed) as Readonly<Ref<readonly ChatMessage[]>>,
    /** The reply being streamed, as its text grows; null when none streams. */
    draft: readonly(draft) as Readonly<Ref<ChatMessage | null>>,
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
      listed.value = list
      clearSetAside()
    },
    /** How many messages were added live so far; a change means the gateway may hold more messages. */
    appendedCount: (): number => appended,
    /** How many older messages are set aside, to come back with `restoreOlder`. */
    setAsideCount: readonly(setAsideCount) as Readonly<Ref<number>>,
    restoreOlder,
    offlineQueue: (): readonly QueuedPrompt[] => offlineQueue.slice(),
  }
}

export type MessageStream = ReturnType<typeof createMessageStream>
