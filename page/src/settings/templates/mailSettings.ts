// The program's mail settings (mailing address, sending domains): read here for the settings, the
// templates panel and the mail enrolment.
import { z } from '../../platform/zodSetup'
import { nativeCommands } from '../../platform/nativeCommands'
import { errorText } from '../../platform/errorText'
import { runFailureText } from '../cliCommand'
import { readableCliError } from '../cliErrors'

const MailSettingsSchema = z.object({
  sender_address: z.string(),
  domains: z.array(z.string()),
  sender_ready: z.boolean(),
  domain_ready: z.boolean(),
})

export interface MailSenderSettings {
  senderAddress: string
  domains: string[]
  senderReady: boolean
  domainReady: boolean
}

export type MailSettingsParse = { ok: true; settings: MailSenderSettings } | { ok: false; reason: 'not-json' | 'shape' }

/** Lenient: keys beside the four are ignored. */
export function parseMailSettings(stdout: string): MailSettingsParse {
  let json: unknown
  try {
    json = JSON.parse(stdout)
  } catch {
    return { ok: false, reason: 'not-json' }
  }
  const parsed = MailSettingsSchema.safeParse(json)
  if (!parsed.success) return { ok: false, reason: 'shape' }
  const s = parsed.data
  return {
    ok: true,
    settings: {
      senderAddress: s.sender_address,
      domains: s.domains,
      senderReady: s.sender_ready,
      domainReady: s.domain_ready,
    },
  }
}

export type MailSettingsRead = { ok: true; settings: MailSenderSettings } | { ok: false; message: string }

/** Runs `mail settings show`; a failure comes with the text a user sees. */
export async function readMailSettings(): Promise<MailSettingsRead> {
  let answer
  try {
    answer = await nativeCommands.spawnQuonMailSettings()
  } catch (error) {
    return { ok: false, message: errorText(error) }
  }
  if (answer.status === 'error') return { ok: false, message: answer.error }
  if (answer.data.exitCode !== 0) {
    return { ok: false, message: readableCliError(runFailureText(answer.data)).trim() || '发件配置读取失败' }
  }
  const parsed = parseMailSettings(answer.data.stdout)
  if (parsed.ok) return parsed
  return {
    ok: false,
    message:
      parsed.reason === 'not-json'
        ? '发件配置不是合法 JSON（版本可能不匹配）。'
        : '发件配置格式不符合预期（版本可能不匹配）。',
  }
}
