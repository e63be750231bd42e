// A chat that grows, in the real window against the fake gateway: the same reply streamed into a
// new chat and into a live chat of 1,000 messages, from its first delta to the last text painted
// (target: the long chat at most 1.2× the new one), and what the page's memory grows by per 100
// messages while the long chat fills (the web process's resident memory, sampled every 100).
import { readFileSync, readdirSync } from 'node:fs'
import { cpus, loadavg } from 'node:os'
import { LONG_MARKDOWN } from '../../fakes/src/gatewayWorld.mjs'
import { postControl } from '../src/harness.mjs'
import { openChat, startChatApp } from '../src/chat.mjs'

const MESSAGES = Number(process.env.QUON_BENCH_CHAT_MESSAGES ?? 1000)
const ROUNDS = Number(process.env.QUON_BENCH_SAMPLES ?? 5)
const DELTAS = 400
const TARGET = 1.2
// A fast agent: 10 deltas every 10 ms.
const PACE = { everyMs: 10, perTick: 10 }
// Each prompt of the long chat is answered by a short Markdown reply with a list, as most are.
const FILL_REPLY =
  '好的，按你的要求整理如下：\n\n- **越南**：3 家新线索，1 家待复核\n- **泰国**：2 家新线索\n\n需要我起草开发信吗？'

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
}

/** Resident memory (KiB) of this process's descendants whose command name starts with `prefix`. */
function residentKib(prefix) {
  const parents = new Map()
  const names = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close))
      parents.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]))
    } catch {
      // The process ended while we looked.
    }
  }
  const descends = (pid) => {
    for (let p = parents.get(pid); p !== undefined && p > 1; p = parents.get(p)) if (p === process.pid) return true
    return false
  }
  let total = 0
  for (const [pid, name] of names) {
    if (!name.startsWith(prefix) || !descends(pid)) continue
    try {
      const rss = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))
      total += rss ? Number(rss[1]) : 0
    } catch {
      // Gone meanwhile.
    }
  }
  return total
}

/** A long answer cut into `count` pieces; the last one ends with a marker the bench waits for. */
function replyParts(count, marker) {
  const text = `${LONG_MARKDOWN}\n\n${LONG_MARKDOWN.replace('## ', '## 续：')}`
  const size = Math.ceil(text.length / count)
  const parts = []
  for (let i = 0; i < count; i += 1) parts.push(text.slice(i * size, (i + 1) * size))
  parts[count - 1] += marker
  return parts
}

/** In the page: sends prompts one after another, each once the previous reply completed. */
function sendPrompts(from, count) {
  const chat = window.__QUON_AUTOMATION__.chat
  const replied = () =>
    new Promise((resolve) => {
      const off = chat.client.on('message.complete', () => {
        off()
        resolve()
      })
    })
  return (async () => {
    for (let i = from; i < from + count; i += 1) {
      const done = replied()
      await chat.send(`第 ${i + 1} 个问题：这周的线索情况如何？`)
      await done
    }
    return true
  })()
}

/** In the page: times of the chat's first delta and of the frame after the one showing the marker. */
function watchReply(marker) {
  const chat = window.__QUON_AUTOMATION__.chat
  const run = { first: null, painted: null }
  const off = chat.client.on('message.delta', () => {
    run.first ??= performance.now()
  })
  const frame = () => {
    const bubbles = document.querySelectorAll('.chat-view .row[data-role="assistant"] .bubble')
    const last = bubbles[bubbles.length - 1]
    if (run.first !== null && last && last.textContent.includes(marker)) {
      requestAnimationFrame(() => {
        run.painted = performance.now()
        off()
      })
      return
    }
    requestAnimationFrame(frame)
  }
  requestAnimationFrame(frame)
  window.__QUON_BENCH__ = run
  return true
}

async function timeReply(app, round) {
  const marker = `〔结束 ${round}〕`
  await app.run(watchReply, marker)
  await postControl(app.gateway.url, 'ws/stream', { parts: replyParts(DELTAS, marker), only: 'chat', ...PACE })
  const run = await app.waitFor(
    () => app.run(() => (window.__QUON_BENCH__.painted !== null ? window.__QUON_BENCH__ : null)),
    {
      timeoutMs: 120_000,
      what: 'the reply painted',
    },
  )
  return run.painted - run.first
}

const newChat = (app) => app.run(() => window.__QUON_AUTOMATION__.chat.newSession().then(() => true))

const app = await startChatApp()
let failed
try {
  await openChat(app)
  const loadBefore = loadavg()[0]
  // The Markdown renderer loads with the first reply; the bench measures streaming, not that load.
  await timeReply(app, 'warm-up')

  const fresh = []
  for (let round = 0; round < ROUNDS; round += 1) {
    await newChat(app)
    fresh.push(await timeReply(app, `new ${round}`))
  }

  await newChat(app)
  await postControl(app.gateway.url, 'state', {
    defaultTurn: [{ stream: { text: FILL_REPLY, deltas: 6 } }, { type: 'message.complete', payload: {} }],
  })
  const samples = [{ messages: 0, kib: residentKib('WebKitWebProces') }]
  // However slow the page gets with the chat's length, a script of ten prompts may take its time.
  await app.session.setTimeouts(undefined, undefined, 600_000)
  for (let sent = 0; sent * 2 < MESSAGES; sent += 10) {
    await app.run(sendPrompts, sent, 10)
    if ((sent + 10) % 50 === 0) samples.push({ messages: (sent + 10) * 2, kib: residentKib('WebKitWebProces') })
  }
  const elements = await app.run(() => document.querySelectorAll('.chat-view *').length)

  const long = []
  for (let round = 0; round < ROUNDS; round += 1) long.push(await timeReply(app, `long ${round}`))
  const loadAfter = loadavg()[0]

  // Growth per 100 messages: the least-squares slope over the samples from `from` messages on.
  const slope = (from) => {
    const fit = samples.filter((s) => s.messages >= from)
    const mx = fit.reduce((a, s) => a + s.messages, 0) / fit.length
    const my = fit.reduce((a, s) => a + s.kib, 0) / fit.length
    const kib =
      fit.reduce((a, s) => a + (s.messages - mx) * (s.kib - my), 0) /
      fit.reduce((a, s) => a + (s.messages - mx) ** 2, 0)
    return ((kib * 100) / 1024).toFixed(2)
  }

  const ratio = median(long) / median(fresh)
  failed = ratio > TARGET
  console.log(`chat that grows: one reply of ${DELTAS} deltas at 10 deltas / 10 ms, ${ROUNDS} rounds each`)
  console.log(`load average: ${loadBefore.toFixed(1)} before, ${loadAfter.toFixed(1)} after on ${cpus().length} cores`)
  console.log(
    `new chat         reply painted ${median(fresh).toFixed(0)} ms  (${fresh.map((v) => v.toFixed(0)).join(', ')})`,
  )
  console.log(
    `chat of ${MESSAGES}  reply painted ${median(long).toFixed(0)} ms  (${long.map((v) => v.toFixed(0)).join(', ')})`,
  )
  console.log(`ratio ${ratio.toFixed(2)} (target ≤ ${TARGET})`)
  console.log(`elements in the chat view at ${MESSAGES} messages: ${elements}`)
  console.log(`web process memory: ${samples.map((s) => `${s.messages}: ${(s.kib / 1024).toFixed(0)} MiB`).join(', ')}`)
  console.log(
    `memory per 100 messages: ${slope(200)} MiB from 200 messages on, ${slope(MESSAGES / 2)} MiB from ${MESSAGES / 2} on`,
  )
} finally {
  await app.close()
}
if (failed) process.exitCode = 1
