import { z } from '../platform/zodSetup'
import { nativeCommands } from '../platform/nativeCommands'
import { classifyCliOutcome, type CliFailureCode } from '../platform/cliOutcome'
import { errorText } from '../platform/errorText'
import type { CliRunOutcome } from '../platform/records'
import type { CommandResult } from '../platform/commandResult'
import { cutShortText, runOutputText } from '../shared/cliRunText'

export const VersionVerdictSchema = z.object({
  ok: z.boolean(),
  kind: z.string(),
  detail: z.string(),
  // Older command-line releases leave the guidance out when they have none to give.
  guidance: z.string().nullish(),
})
export type VersionVerdict = z.infer<typeof VersionVerdictSchema>

// Read leniently: the command-line program adds keys over time and the page ignores them.
export const UpgradeCheckReportSchema = z.object({
  current_version: z.string(),
  available_version: z.string(),
  min_client_version: z.string(),
  update_available: z.boolean(),
  notes: z.string().nullish(),
  version_verdict: z
    .object({
      same_machine: VersionVerdictSchema.nullish(),
      cross_machine: VersionVerdictSchema.nullish(),
    })
    .nullish(),
})
export type UpgradeCheckReport = z.infer<typeof UpgradeCheckReportSchema>

export interface UpgradeFailure {
  ok: false
  error: CliFailureCode
  detail: string
}
export type UpgradeCheckResult = { ok: true; data: UpgradeCheckReport } | UpgradeFailure
export type UpgradeAllResult = { ok: true; output: string } | UpgradeFailure

function failure(error: CliFailureCode, detail: string): UpgradeFailure {
  return { ok: false, error, detail }
}

/** Runs one upgrade command; the program not running at all is "cli-not-found". */
async function runOutcome(run: () => Promise<CommandResult<CliRunOutcome>>): Promise<CliRunOutcome | UpgradeFailure> {
  let answer: CommandResult<CliRunOutcome>
  try {
    answer = await run()
  } catch (error) {
    return failure('cli-not-found', errorText(error))
  }
  if (answer.status === 'error') return failure('cli-not-found', errorText(answer.error))
  const outcome = answer.data
  const runClass = classifyCliOutcome(outcome)
  const cutShort = cutShortText(outcome)
  if (cutShort !== null) return failure(cutShort.code, cutShort.message)
  if (runClass !== null) return failure(runClass, runOutputText(outcome))
  return outcome
}

function isFailure(value: CliRunOutcome | UpgradeFailure): value is UpgradeFailure {
  return 'ok' in value
}

export async function runUpgradeCheck(min: string | null): Promise<UpgradeCheckResult> {
  const outcome = await runOutcome(() => nativeCommands.spawnQuonUpgradeCheck(min))
  if (isFailure(outcome)) return outcome
  let json: unknown
  try {
    json = JSON.parse(outcome.stdout)
  } catch {
    return failure('output-unparseable', '')
  }
  const parsed = UpgradeCheckReportSchema.safeParse(json)
  if (!parsed.success) {
    console.error('upgrade --check 输出与预期结构不符:', z.prettifyError(parsed.error))
    return failure('output-unparseable', '')
  }
  return { ok: true, data: parsed.data }
}

export async function runUpgradeAll(): Promise<UpgradeAllResult> {
  const outcome = await runOutcome(() => nativeCommands.spawnQuonUpgradeAll())
  if (isFailure(outcome)) return outcome
  return { ok: true, output: outcome.stdout.trim() }
}
