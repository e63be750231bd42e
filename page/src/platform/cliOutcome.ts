import type { CliRunOutcome } from './records'

export type RunOutcomeClass = 'timeout' | 'not-onboarded' | 'network' | 'command-not-found' | 'unknown'
/**
 * Codes used beside the run classes: the program could not run, its output was not JSON, a signal
 * ended it, or the runner ended it because an output passed the cap.
 */
export type CliFailureCode = RunOutcomeClass | 'cli-not-found' | 'output-unparseable' | 'ended' | 'output-cut'

const commandNotFound = /usage|no such command|unknown command|invalid choice|unrecognized/i

export function classifyCliOutcome(outcome: CliRunOutcome): RunOutcomeClass | null {
  if (outcome.timedOut) return 'timeout'
  if (outcome.exitCode === 0) return null
  const stderr = outcome.stderr
  if (stderr.includes('未配置 QUON_API_KEY') || stderr.includes('onboard')) return 'not-onboarded'
  if (stderr.includes('无法连接 api-proxy')) return 'network'
  if (commandNotFound.test(stderr)) return 'command-not-found'
  return 'unknown'
}

/** Linux numbers its signals 1 to 64; the runner reports a child a signal ended as 128 + that number. */
const LAST_SIGNAL = 64

/**
 * How a run ended before the program finished its answer, or null when the program ended by itself:
 * the runner cut an output at its cap, the time-out ran out, or a signal ended the program. What the
 * program wrote until then is partial (a progress line reads as if it were still working).
 */
export type RunCutShort = { code: 'output-cut' } | { code: 'timeout' } | { code: 'ended'; signal: number }

export function runCutShort(outcome: CliRunOutcome): RunCutShort | null {
  if (outcome.outputCut === true) return { code: 'output-cut' }
  if (outcome.timedOut) return { code: 'timeout' }
  const code = outcome.exitCode
  if (code !== null && code > 128 && code <= 128 + LAST_SIGNAL) return { code: 'ended', signal: code - 128 }
  return null
}

/** Output the runner decoded with replacement characters, or holding NUL, is no text to show. */
export function isText(output: string): boolean {
  return !output.includes('\uFFFD') && !output.includes('\u0000')
}
