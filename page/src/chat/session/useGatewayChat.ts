// The page's single chat store: the gateway connection, the conversation on screen, the agent's
// requests to the user and the stored sessions. Views read its state; only the store talks to the gateway.
import { defineSharedStore } from '../../shared/storeScope'
import { GatewayRpcClient } from '../connection/rpcClient'
import { createGatewayConnection, NOT_CONNECTED_TEXT, nonEmptyText } from '../connection/gatewayConnection'
import { createInteractiveRequests } from '../requests/interactiveRequests'
import { createMessageStream, type MessageStreamOptions } from './messageStream'
import { createStoredHistory } from '../history/storedHistory'
import { createHitlRequests } from '../requests/useHitlRequests'

export type { AccessMode, ApiAuth, ConnectOptions, SessionStart } from '../connection/gatewayConnection'
export { NOT_CONNECTED_TEXT, RETRY_DELAYS_MS, SOCKET_PATH } from '../connection/gatewayConnection'

export const BUSY_NEW_SESSION_TEXT = '会话正忙，请等待当前回复完成后再新建对话'

export type GatewayChatOptions = Partial<Omit<MessageStreamOptions, 'onInterrupt'>>

/** Where the chat view's list was when the user left the view: at the newest text, or at a message. */
export type ChatViewPlace = { following: true } | { following: false; id: string; offset: number }

export function createGatewayChat(client: GatewayRpcClient = new GatewayRpcClient(), options: GatewayChatOptions = {}) {
  const core = createGatewayConnection(client)
  const requests = createInteractiveRequests(core)
  const stream = createMessageStream(core, { ...options, onInterrupt: () => requests.clearToolProgress() })
  const history = createStoredHistory(core, stream, requests)
  const hitl = createHitlRequests(core, requests)
  core.hooks.resumer = history.resumeSession
  // The chat view is built anew each time it is shown; it opens where the user left it.
  let viewPlace: ChatViewPlace | null = null
  core.hooks.disconnected.add(() => (viewPlace = null))

  function profileParam(): { profile?: string } {
    const profile = core.activeProfile.value
    return profile !== null ? { profile } : {}
  }

  async function newSession(): Promise<void> {
    if (core.state.value !== 'open') throw new Error(NOT_CONNECTED_TEXT)
    if (stream.isBusy()) throw new Error(BUSY_NEW_SESSION_TEXT)
    const answer = await client.request<unknown>('session.create', profileParam())
    const created = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {}
    const liveId = nonEmptyText(created.session_id)
    if (liveId === null) throw new Error('session.create 未返回 session_id')
    const previous = core.sessionId.value
    if (previous !== null) {
      client
        .request('session.close', { session_id: previous })
        .catch((error: unknown) => console.warn('session.close 旧会话 teardown 失败（daemon reaper 兜底）:', error))
    }
    stream.resetConversation()
    history.reset()
    core.adoptSession(liveId, nonEmptyText(created.stored_session_id))
    requests.clearToolProgress()
    requests.setSessionWaitingInput(false)
  }

  async function deleteSession(storedId: string): Promise<void> {
    if (core.state.value !== 'open') throw new Error(NOT_CONNECTED_TEXT)
    await client.request('session.delete', { session_id: storedId, ...profileParam() })
  }

  return {
    client,
    hooks: core.hooks,
    state: core.state,
    sessionId: core.sessionId,
    /** The stored session shown in the chat (`currentStoredId`). */
    storedSessionId: core.storedSessionId,
    currentStoredId: core.storedSessionId,
    activeProfile: core.activeProfile,
    ready: core.ready,
    mode: core.mode,
    skills: core.skills,
    skillsLoading: core.skillsLoading,
    connect: core.connect,
    reconnect: core.reconnect,
    disconnect: core.disconnect,
    getApiAuth: core.getApiAuth,
    loadSkills: core.loadSkills,
    requestResume: core.requestResume,
    adoptSession: core.adoptSession,
    resumeSession: core.resumeSession,

    messages: stream.messages,
    listed: stream.listed,
    draft: stream.draft,
    draftingId: stream.draftingId,
    isWaiting: stream.isWaiting,
    composerText: stream.composerText,
    composerSkill: stream.composerSkill,
    send: stream.send,
    sendSkillMessage: stream.sendSkillMessage,
    cancelWait: stream.cancelWait,
    interruptTurn: stream.interruptTurn,
    offlineQueue: stream.offlineQueue,

    historyTruncated: history.historyTruncated,
    hasOlderHistory: history.hasOlderHistory,
    loadingOlder: history.loadingOlder,
    historyLoadFailed: history.historyLoadFailed,
    loadOlderMessages: history.loadOlderMessages,
    newSession,
    deleteSession,

    stallElapsedSec: requests.stallElapsedSec,
    sessionWaitingInput: requests.sessionWaitingInput,
    onApproval: requests.onApproval,
    onToolProgress: requests.onToolProgress,
    onClarify: requests.onClarify,
    onSudo: requests.onSudo,
    onSecret: requests.onSecret,
    onServerRequestCancelled: requests.onServerRequestCancelled,
    onRequestsReset: requests.onRequestsReset,
    sendApprovalRespond: requests.sendApprovalRespond,
    sendClarifyRespond: requests.sendClarifyRespond,
    sendSudoRespond: requests.sendSudoRespond,
    sendSecretRespond: requests.sendSecretRespond,
    /** The request cards the chat view shows (`useHitlRequests`). */
    hitl,
    rememberViewPlace(place: ChatViewPlace): void {
      viewPlace = place
    },
    viewPlace: (): ChatViewPlace | null => viewPlace,
  }
}

export type GatewayChat = ReturnType<typeof createGatewayChat>

export const useGatewayChat: () => GatewayChat = defineSharedStore(() => createGatewayChat())
