import { readonly, ref, shallowRef } from 'vue'
import { classifyCliOutcome, type CliFailureCode } from '../platform/cliOutcome'
import { cliFailureMessages, cutShortText, runFailureText, runOutputText, shownOutput } from '../shared/cliRunText'
import type { CommandResult } from '../platform/commandResult'
import type { CliRunOutcome } from '../platform/records'

/** What a settings action makes of one command answer. */
export type CliCommandResult =
  { ok: true; stdout: string; stderr: string } | { ok: false; code: CliFailureCode; message: string }

export type CliAnswer = CommandResult<CliRunOutcome, string>

export { cliFailureMessages, cutShortText, runFailureText, runOutputText, shownOutput }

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
