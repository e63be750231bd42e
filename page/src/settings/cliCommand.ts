import { readonly, ref, shallowRef } from 'vue'
import { classifyCliOutcome, isText, runCutShort, type CliFailureCode } from '../platform/cliOutcome'
import type { CommandResult } from '../platform/commandResult'
import type { CliRunOutcome } from '../platform/records'

/** What a settings action makes of one command answer. */
export type CliCommandResult =
  { ok: true; stdout: string; stderr: string } | { ok: false; code: CliFailureCode; message: string }

export type CliAnswer = CommandResult<CliRunOutcome, string>

/** Shown when the program wrote nothing to standard error. */
export const cliFailureMessages: Record<CliFailureCode, string> = {
  'cli-not-found': '未找到本机 quon 命令行工具（主控机形态才可改配置）。',
  'not-onboarded': '尚未完成初始化（未配置 QUON_API_KEY）。',
  network: '无法连接服务，请检查网络后重试。',
  'command-not-found': '当前 quon 命令行版本过旧（不认识该子命令），请先升级。',
  'output-unparseable': '命令输出无法解析，命令行与应用版本可能不匹配。',
  timeout: '命令执行超时（进程已被中止）。',
  unknown: '命令执行失败。',
  ended: '命令行进程在执行中被终止，命令未完成。',
  'output-cut': '命令输出超出上限，已被截断（进程已被中止）。',
}

/**
 * The program's output as a panel may show it: '' when it is not text (the runner decoded bytes
 * that were not UTF-8, or it holds NUL). The console keeps a trace; standard output may be a
 * freshly issued key, so only its length goes there.
 */
export function shownOutput(output: string, stream: 'stdout' | 'stderr'): string {
  if (isText(output)) return output
  if (stream === 'stderr') console.warn('命令行标准错误不是文本，未显示:', JSON.stringify(output.slice(0, 2000)))
  else console.warn(`命令行标准输出不是文本，未显示（${output.length} 个字符）`)
  return ''
}

/** Why the runner or a signal ended the run early, in the user's words; null when it ended by itself. */
export function cutShortText(outcome: CliRunOutcome): { code: CliFailureCode; message: string } | null {
  const cut = runCutShort(outcome)
  if (cut === null) return null
  if (cut.code !== 'ended') return { code: cut.code, message: cliFailureMessages[cut.code] }
  return { code: 'ended', message: `命令行进程在执行中被终止（信号 ${cut.signal}），命令未完成。` }
}

/**
 * What a failed run tells the user, '' when nothing: why it ended early (what it wrote until then is
 * partial and may read as if it were still working), else its standard error when that is text.
 */
export function runFailureText(outcome: CliRunOutcome): string {
  return cutShortText(outcome)?.message ?? shownOutput(outcome.stderr, 'stderr')
}

/** For screens that show either stream: why the run ended early, else its standard error, else its standard output. */
export function runOutputText(outcome: CliRunOutcome): string {
  return runFailureText(outcome).trim() || shownOutput(outcome.stdout, 'stdout').trim()
}

/** A command error, or a run that did not end by itself with code 0. */
export const failedRun = (answer: CliAnswer) => answer.status === 'error' || answer.data.exitCode !== 0

/** The text a failed answer carries: the command's error, or what the run tells (`runFailureText`). */
export const answerFailureText = (answer: CliAnswer) =>
  answer.status === 'error' ? answer.error : runFailureText(answer.data)

export function toCliCommandResult(answer: CliAnswer): CliCommandResult {
  // The command itself answered an error: the program was not found or did not start.
  if (answer.status === 'error') return { ok: false, code: 'cli-not-found', message: answer.error }
  const outcome = answer.data
  const cutShort = cutShortText(outcome)
  if (cutShort !== null) return { ok: false, ...cutShort }
  const failure = classifyCliOutcome(outcome)
  if (failure !== null) {
    const stderr = shownOutput(outcome.stderr, 'stderr').trim()
    return { ok: false, code: failure, message: stderr === '' ? cliFailureMessages[failure] : stderr }
  }
  return { ok: true, stdout: outcome.stdout, stderr: outcome.stderr }
}

const QUOTED_COMMAND = /`quon [^`]*`/
const BARE_COMMAND = /\bquon[ \t]+[a-z0-9-]+/
const SENTENCE_END = /[。；！？]/g

function firstHint(line: string): number {
  const positions = [QUOTED_COMMAND.exec(line)?.index, BARE_COMMAND.exec(line)?.index].filter(
    (index): index is number => index !== undefined,
  )
  return positions.length === 0 ? -1 : Math.min(...positions)
}

/** Line by line, drops advice to run a program command: a desktop user cannot act on it. */
export function stripCliCommandHints(text: string): string {
  const kept: string[] = []
  for (const line of text.split('\n')) {
    const hint = firstHint(line)
    let rest = line
    if (hint >= 0) {
      const before = line.slice(0, hint)
      const ends = [...before.matchAll(SENTENCE_END)]
      const last = ends[ends.length - 1]
      rest = last === undefined ? '' : before.slice(0, last.index + 1)
    }
    if (rest.trim() !== '') kept.push(rest)
  }
  return kept.join('\n').trim()
}

/** The runner a panel uses for its write actions; one instance per panel. */
export function useCliCommand() {
  const running = ref(false)
  const result = shallowRef<CliCommandResult | null>(null)

  async function run(action: () => Promise<CliAnswer>): Promise<CliCommandResult> {
    running.value = true
    let next: CliCommandResult
    try {
      next = toCliCommandResult(await action())
    } catch (error) {
      // Only the error itself: the action's arguments may hold a secret.
      console.error('配置命令调用异常（IPC 层）:', error)
      next = { ok: false, code: 'cli-not-found', message: error instanceof Error ? error.message : String(error) }
    } finally {
      running.value = false
    }
    result.value = next
    return next
  }

  return {
    running: readonly(running),
    result: readonly(result),
    run,
    reset(): void {
      result.value = null
    },
  }
}
export type CliCommandRunner = ReturnType<typeof useCliCommand>
