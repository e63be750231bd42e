// Streaming benchmark, in the real window against the fake gateway: one long Markdown reply of
// 2,000 small deltas. The floor is the time the same frames take to reach a bare socket handler
// in the same page; the chat's time runs from its first delta to the last text painted. Both are
// measured in this run at a fast agent's pace (the target: the view keeps up with it), and, for
// information, with the frames sent as fast as the socket takes them, where the floor is only the
// socket and the chat must still lay out the whole answer. The longest frame gap while streaming
// shows how long input would wait.
import { LONG_MARKDOWN } from '../../fakes/src/gatewayWorld.mjs'
import { postControl } from '../src/harness.mjs'
import { openChat, startChatApp } from '../src/chat.mjs'

const DELTAS = 2000
const TARGET = 2
const PACES = [
  { name: 'fast agent (10 deltas / 10 ms)', everyMs: 10, perTick: 10, target: true },
  { name: 'burst (as fast as the socket)', everyMs: 0, perTick: 1, target: false },
]

/** A long answer cut into `count` small pieces; the last one ends with a marker the bench waits for. */
function replyParts(count, marker) {
  let text = ''
  for (let i = 1; text.length < count * 8; i += 1) text += `${LONG_MARKDOWN.replace('## ', `## ${i}. `)}\n\n`
  const size = Math.ceil(text.length / count)
  const parts = []
  for (let i = 0; i < count; i += 1) parts.push(text.slice(i * size, (i + 1) * size))
  parts[count - 1] += marker
  return parts
}

/** In the page: a bare socket that parses each frame, as the page's handler does, and notes the times. */
function openFloorSocket(url) {
  return new Promise((resolve, reject) => {
    const bench = { first: null, last: null, count: 0 }
    const socket = new WebSocket(url)
    socket.onmessage = (event) => {
      const frame = JSON.parse(event.data)
      if (frame.params?.type !== 'message.delta') return
      const now = performance.now()
      bench.first ??= now
      bench.last = now
      bench.count += 1
    }
    socket.onopen = () => {
      window.__QUON_BENCH__ = { floor: bench, socket }
      resolve(true)
    }
    socket.onerror = () => reject(new Error('the floor socket did not open'))
  })
}

/** In the page: times of the chat's first delta and of the frame that painted the last text. */
function watchChat(marker) {
  const chat = window.__QUON_AUTOMATION__.chat
  const run = { first: null, painted: null, count: 0, longestGap: 0 }
  const off = chat.client.on('message.delta', () => {
    run.first ??= performance.now()
    run.count += 1
  })
  let previous = performance.now()
  const frame = () => {
    const now = performance.now()
    if (run.first !== null) run.longestGap = Math.max(run.longestGap, now - previous)
    previous = now
    const bubbles = document.querySelectorAll('.chat-view .row[data-role="assistant"] .bubble')
    const last = bubbles[bubbles.length - 1]
    if (run.first !== null && last && last.textContent.includes(marker)) {
      // This frame shows the final text: the next callback comes after it was painted.
      requestAnimationFrame(() => {
        run.painted = performance.now()
        off()
      })
      return
    }
    requestAnimationFrame(frame)
  }
  requestAnimationFrame(frame)
  window.__QUON_BENCH__.chat = run
  return true
}

async function measure(app, pace, round) {
  const marker = `〔结束 ${round}〕`
  const parts = replyParts(DELTAS, marker)
  const socketUrl = `${app.gateway.url.replace('http', 'ws')}/api/ws?token=${app.local.serveToken}&client=bench`
  await app.run(openFloorSocket, socketUrl)
  await postControl(app.gateway.url, 'ws/stream', {
    parts,
    only: 'bench',
    everyMs: pace.everyMs,
    perTick: pace.perTick,
  })
  const floor = await app.waitFor(
    () => app.run(() => (window.__QUON_BENCH__.floor.count >= 2000 ? window.__QUON_BENCH__.floor : null)),
    { timeoutMs: 60_000, what: 'the floor socket to receive every delta' },
  )
  await app.run(() => window.__QUON_BENCH__.socket.close())

  await app.run(watchChat, marker)
  await postControl(app.gateway.url, 'ws/stream', { parts, only: 'chat', everyMs: pace.everyMs, perTick: pace.perTick })
  const chat = await app.waitFor(
    () => app.run(() => (window.__QUON_BENCH__.chat.painted !== null ? window.__QUON_BENCH__.chat : null)),
    { timeoutMs: 120_000, what: 'the chat to paint the last delta' },
  )
  const floorMs = floor.last - floor.first
  const chatMs = chat.painted - chat.first
  return { floorMs, chatMs, ratio: chatMs / floorMs, longestGap: chat.longestGap, deltas: chat.count }
}

const app = await startChatApp()
let failed = false
try {
  await openChat(app)
  // The Markdown renderer loads with the first reply; the bench measures streaming, not that load.
  await postControl(app.gateway.url, 'ws/stream', { parts: ['# 预热\n\n', '一段文字'], only: 'chat' })
  await app.waitForText('一段文字', { within: '.messages' })
  console.log(`chat streaming: ${DELTAS} deltas of one Markdown reply (about ${DELTAS * 8} characters)`)
  console.log('pace                              floor (ms)   chat painted (ms)   ratio   longest frame gap (ms)')
  for (const [round, pace] of PACES.entries()) {
    const result = await measure(app, pace, round)
    failed ||= pace.target && result.ratio > TARGET
    console.log(
      `${pace.name.padEnd(34)}${result.floorMs.toFixed(0).padStart(10)}${result.chatMs.toFixed(0).padStart(20)}` +
        `${result.ratio.toFixed(2).padStart(8)}${result.longestGap.toFixed(0).padStart(25)}`,
    )
  }
  console.log(`target: ratio ≤ ${TARGET} at the agent's pace (the view keeps up with the agent)`)
} finally {
  await app.close()
}
if (failed) process.exitCode = 1
