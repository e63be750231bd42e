// What a finished command-line run tells the user: why it ended early, and which of its output may be shown.
import { isText, runCutShort, type CliFailureCode } from '../platform/cliOutcome'
import type { CliRunOutcome } from '../platform/records'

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
