// The per-profile lists the program keeps: agent skills and the scheduled jobs this product manages.
import { z } from '../platform/zodSetup'
import { nativeCommands } from '../platform/nativeCommands'
import { errorText } from '../platform/errorText'
import { runFailureText, type CliAnswer } from './cliCommand'
import { readableCliError } from './cliErrors'
import { parseStdout } from './llm'

export const SkillsListSchema = z.strictObject({
  profile: z.string(),
  tier: z.string(),
  skills: z.array(
    z.strictObject({ id: z.string(), enabled: z.boolean(), synced: z.boolean(), description: z.string() }),
  ),
})
export type SkillsList = z.infer<typeof SkillsListSchema>
export type SkillEntry = SkillsList['skills'][number]

export const CronJobListSchema = z.strictObject({
  profile: z.string(),
  jobs: z.array(
    z.strictObject({
      job_id: z.string(),
      name: z.string(),
      schedule: z.string(),
      deliver: z.string(),
      status: z.string(),
      managed: z.boolean(),
    }),
  ),
})
export type CronJobList = z.infer<typeof CronJobListSchema>
export type CronJobEntry = CronJobList['jobs'][number]

const LIST_MISMATCH = '清单数据与桌面端预期结构不一致（版本可能不匹配）。'

export type ListRead<T> = { ok: true; list: T } | { ok: false; message: string }

/** One list read as both panels do it: any failure comes back as the text to show beside "重试". */
export async function readCliList<T>(
  command: () => Promise<CliAnswer>,
  schema: z.ZodType<T>,
  emptyFailure: string,
): Promise<ListRead<T>> {
  let answer: CliAnswer
  try {
    answer = await command()
  } catch (error) {
    return { ok: false, message: error instanceof Error ? error.message : errorText(error) }
  }
  if (answer.status === 'error') return { ok: false, message: answer.error }
  if (answer.data.exitCode !== 0)
    return { ok: false, message: readableCliError(runFailureText(answer.data)).trim() || emptyFailure }
  const list = parseStdout(schema, answer.data.stdout)
  return list === null ? { ok: false, message: LIST_MISMATCH } : { ok: true, list }
}

export const readSkills = () =>
  readCliList(nativeCommands.spawnQuonSkillsList, SkillsListSchema, '读取 skills 清单失败。')
export const readCronJobs = () =>
  readCliList(nativeCommands.spawnQuonCronList, CronJobListSchema, '读取定时任务清单失败。')

export function skillStateText(skill: SkillEntry): string {
  if (skill.enabled) return skill.synced ? '已启用' : '已启用（profile 侧未就位——下次同步会补齐）'
  return skill.synced ? '已停用（profile 侧仍有副本）' : '已停用'
}

const JOB_STATUS_LABELS: Readonly<Record<string, string>> = {
  active: '执行中',
  paused: '已暂停',
  completed: '已完成',
  disabled: '已禁用',
}

export function jobStatusLabel(status: string): string {
  if (status.trim() === '') return '（未知）'
  return JOB_STATUS_LABELS[status] ?? status
}

/** The line "当前" of a chosen job. */
export function jobCurrentLine(job: CronJobEntry): string {
  const schedule = job.schedule.trim() === '' ? '（未设置）' : job.schedule
  const deliver =
    job.deliver.trim() === '' ? '（未设置）' : job.deliver + (job.deliver.includes(',') ? '（多目标）' : '')
  return `${schedule} · 投递 ${deliver} · ${jobStatusLabel(job.status)}`
}

export type EnabledChange = 'keep' | 'resume' | 'pause'

export interface CronChange {
  job: string
  schedule: string | null
  deliver: string | null
  enabled: boolean | null
}

export function cronChange(job: string, schedule: string, deliver: string, enabled: EnabledChange): CronChange {
  const orNull = (value: string) => (value.trim() === '' ? null : value.trim())
  return {
    job: job.trim(),
    schedule: orNull(schedule),
    deliver: orNull(deliver),
    enabled: enabled === 'keep' ? null : enabled === 'resume',
  }
}

export function hasCronChange(change: CronChange): boolean {
  return change.schedule !== null || change.deliver !== null || change.enabled !== null
}
