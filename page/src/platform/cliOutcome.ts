import type { CliRunOutcome } from './records'

export type RunOutcomeClass = 'timeout' | 'not-onboarded' | 'network' | 'command-not-found' | 'unknown'
/** Codes used beside the run classes when the program could not run or its output was not JSON. */
export type CliFailureCode = RunOutcomeClass | 'cli-not-found' | 'output-unparseable'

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
