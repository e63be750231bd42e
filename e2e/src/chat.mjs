// Helpers for the chat scenarios: a controller that reconnects to the fakes at start, the chat view,
// and what the fake gateway saw on its socket.
import { postControl, startControllerHome } from './harness.mjs'
import { clickRevealed } from './settings.mjs'

/** A controller machine with an earlier local log-in, so the program opens straight into the layout. */
export async function startChatApp(options = {}) {
  const app = await startControllerHome({ paired: true, ...options })
  await app.waitForText('工作台', { timeoutMs: 30_000 })
  return app
}

export async function openChat(app) {
  await app.clickText('对话', { within: 'aside.rail' })
  await app.waitForText('已连接', { within: '.chat-view' })
}

/** Types a prompt into the message field and sends it with Enter, as a person does. */
export async function sendPrompt(app, text) {
  await app.fillField('消息', text)
  await app.clickText('发送', { within: '.composer' })
}

/** Types a prompt and presses Enter: the way to send while the button offers to stop a reply. */
export async function sendPromptWithEnter(app, text) {
  const field = await app.fillField('消息', text)
  await app.session.elementSendKeys(field, '\uE007')
}

/** Every frame the fake gateway's sockets carried, oldest first. */
export async function gatewayFrames(app) {
  const response = await fetch(`${app.gateway.url}/__fake/ws/frames`)
  return response.json()
}

/** The page's requests (frames from the page that carry a method). */
export async function pageRequests(app, method) {
  return (await gatewayFrames(app))
    .filter((f) => f.direction === 'in' && f.frame?.method === method)
    .map((f) => f.frame)
}

/** The page's answers to the gateway's server requests (frames from the page without a method). */
export async function pageAnswers(app) {
  return (await gatewayFrames(app))
    .filter((f) => f.direction === 'in' && f.frame && f.frame.method === undefined)
    .map((f) => f.frame)
}

/** The chat's rows from the end, each as its role and its text with blanks folded. */
export function lastRows(app, count) {
  return app.run((n) => {
    const rows = [...document.querySelectorAll('.chat-view .messages .row')].slice(-n)
    return rows.map((row) => [
      row.dataset.role,
      (row.querySelector('.bubble')?.innerText ?? '').replace(/\s+/g, ' ').trim(),
    ])
  }, count)
}

/** The text of the newest assistant bubble, blanks folded as the page text helpers fold them. */
export function lastReply(app) {
  return app.run(() => {
    const bubbles = [...document.querySelectorAll('.chat-view .row[data-role="assistant"] .bubble')]
    return (bubbles.at(-1)?.innerText ?? '').replace(/\s+/g, ' ').trim()
  })
}

export function gatewayState(app, patch) {
  return postControl(app.gateway.url, 'state', patch)
}

/** The fake gateway's stored sessions, with what they still wait for. */
export async function storedSessions(app) {
  const response = await fetch(`${app.gateway.url}/__fake/sessions`)
  return response.json()
}

/** The HTTP requests the fake gateway took on a path (socket upgrades included). */
export async function gatewayRequests(app, path) {
  const response = await fetch(`${app.gateway.url}/__fake/requests?path=${encodeURIComponent(path)}`)
  return response.json()
}

/** Leaves the chat for the workbench and comes back, as a person does from the rail. */
export async function leaveChatAndReturn(app) {
  await app.clickText('工作台', { within: 'aside.rail' })
  await app.waitFor(() => app.run(() => document.querySelector('.chat-view') === null), { what: 'the chat view to go' })
  await app.clickText('对话', { within: 'aside.rail' })
  await app.waitForText('已连接', { within: '.chat-view' })
}

/** A remote log-in as a person types it: the gateway asks for a password, sockets need a ticket. */
export async function logInRemote(app) {
  await app.waitForText('连接到 Gateway')
  await app.fillField('Gateway 地址', app.remote.gatewayUrl)
  await app.fillField('数据服务地址（可选）', app.remote.dataServiceUrl)
  await app.fillField('Profile', app.remote.profile)
  await app.fillField('用户名', app.remote.username)
  await app.fillField('密码', app.remote.password)
  await app.clickText('连接')
  await app.waitForText('工作台')
}

/**
 * Waits until the prompt with this text went out and the reply to it completed (a prompt may wait for
 * a reconnected session first); answers the prompt's frame.
 */
export function waitForAnswer(app, text) {
  return app.waitFor(
    async () => {
      const frames = await gatewayFrames(app)
      const at = frames.findLastIndex(
        (f) => f.direction === 'in' && f.frame?.method === 'prompt.submit' && f.frame.params?.text === text,
      )
      if (at < 0) return null
      const sessionId = frames[at].frame.params.session_id
      const completed = frames
        .slice(at + 1)
        .some(
          (f) =>
            f.direction === 'out' &&
            f.frame?.params?.type === 'message.complete' &&
            f.frame.params.session_id === sessionId,
        )
      return completed ? frames[at].frame : null
    },
    { what: `the answer to "${text}"` },
  )
}

/**
 * Clicks a company's name in a data card of the chat, as a person does: scrolling up to the card first
 * stops the list following the newest text, which would pull a name the click scrolled into view back
 * down under the pointer.
 */
export async function clickCardLead(app, name) {
  await app.run(() =>
    document.querySelector('.chat-view .messages').dispatchEvent(new WheelEvent('wheel', { deltaY: -120 })),
  )
  await clickRevealed(app, name, { within: '.chat-view .card' })
}
