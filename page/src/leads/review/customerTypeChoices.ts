// The customer types a lead can be relabelled to, as the command-line program lists them.
import { nativeCommands } from '../../platform/nativeCommands'
import { errorText } from '../../platform/errorText'
import { runFailureText } from '../../shared/cliRunText'
import { CustomerTypeChoicesSchema, parseJson, type CustomerTypeChoice } from '../../settings/business/businessProfile'
import { humanizeCliError, readableCliError } from '../../settings/cliErrors'

const UNREADABLE = '未能读取目标客户类型候选。'

export type ChoicesRead = { ok: true; choices: CustomerTypeChoice[] } | { ok: false; error: string }

export async function readCustomerTypeChoices(): Promise<ChoicesRead> {
  try {
    const answer = await nativeCommands.spawnQuonConfigCustomerTypes()
    if (answer.status === 'error') return { ok: false, error: answer.error }
    if (answer.data.exitCode !== 0) {
      // A failed --json run writes an error envelope: the user reads its message, as in the settings.
      return { ok: false, error: humanizeCliError(readableCliError(runFailureText(answer.data)), UNREADABLE) }
    }
    const parsed = CustomerTypeChoicesSchema.safeParse(parseJson(answer.data.stdout))
    if (!parsed.success) return { ok: false, error: '候选清单格式不符合预期（版本可能不匹配）。' }
    return { ok: true, choices: parsed.data }
  } catch (error) {
    return { ok: false, error: errorText(error) }
  }
}

/** The label of each customer type the program lists, by its value. */
export type CustomerTypeLabels = ReadonlyMap<string, string>

export function customerTypeLabels(choices: readonly CustomerTypeChoice[]): CustomerTypeLabels {
  return new Map(choices.map((choice) => [choice.value.trim().toLowerCase(), choice.label]))
}

/** A type as the user reads it: its label, else the value itself (a type the program no longer lists). */
export function customerTypeLabel(value: string, labels: CustomerTypeLabels): string {
  return labels.get(value.trim().toLowerCase()) ?? value
}
