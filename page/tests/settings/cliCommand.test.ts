import { describe, expect, it, vi } from 'vitest'
import {
  cliFailureMessages,
  shownOutput,
  stripCliCommandHints,
  toCliCommandResult,
  useCliCommand,
} from '../../src/settings/cliCommand'
import { outcome } from './support'

const ok = (exitCode: number | null, stdout: string, stderr: string, timedOut = false) => ({
  status: 'ok' as const,
  data: outcome(exitCode, stdout, stderr, timedOut),
})

describe('toCliCommandResult', () => {
  it.each([
    [
      'a clean run keeps both outputs untouched',
      ok(0, ' out\n', 'warn\n'),
      { ok: true, stdout: ' out\n', stderr: 'warn\n' },
    ],
    [
      'a run killed on time-out fails even with exit code 0',
      ok(0, 'partial', '', true),
      { ok: false, code: 'timeout', message: cliFailureMessages.timeout },
    ],
    [
      'a canceled run without standard error',
      ok(null, '', ''),
      { ok: false, code: 'unknown', message: '命令执行失败。' },
    ],
    [
      'an old program without standard error',
      ok(2, '', 'Usage: quon [OPTIONS]'),
      { ok: false, code: 'command-not-found', message: 'Usage: quon [OPTIONS]' },
    ],
    [
      'standard error is trimmed into the message',
      ok(1, '', '  未配置 QUON_API_KEY\n'),
      { ok: false, code: 'not-onboarded', message: '未配置 QUON_API_KEY' },
    ],
    [
      'blank standard error gives the default message',
      ok(1, '', ' \n'),
      { ok: false, code: 'unknown', message: '命令执行失败。' },
    ],
    // A run cut short says so: what the program wrote until then is partial ("working…").
    [
      'a program a signal ended mid-command',
      ok(137, '', 'working…\n'),
      { ok: false, code: 'ended', message: '命令行进程在执行中被终止（信号 9），命令未完成。' },
    ],
    [
      'a run killed on time-out while it said it was working',
      ok(null, '', 'working…\n', true),
      { ok: false, code: 'timeout', message: cliFailureMessages.timeout },
    ],
    [
      'a program ended at the output cap',
      { status: 'ok' as const, data: { ...outcome(null, 'y\ny\n', ''), outputCut: true } },
      { ok: false, code: 'output-cut', message: '命令输出超出上限，已被截断（进程已被中止）。' },
    ],
    [
      "an exit code above the last signal is the program's own",
      ok(255, '', 'fatal'),
      { ok: false, code: 'unknown', message: 'fatal' },
    ],
    // Output that is not text never reaches the screen: the code's own message shows instead.
    [
      'standard error decoded with replacement characters',
      ok(1, '', '\uFFFD\uFFFDk\uFFFD'),
      { ok: false, code: 'unknown', message: '命令执行失败。' },
    ],
    [
      'standard error holding NUL',
      ok(2, '', 'usage\u0000\u0001'),
      { ok: false, code: 'command-not-found', message: cliFailureMessages['command-not-found'] },
    ],
    [
      'the command error text names why the program could not run',
      { status: 'error' as const, error: '未找到 quon 可执行文件：serve.json 未记录 quonBin' },
      { ok: false, code: 'cli-not-found', message: '未找到 quon 可执行文件：serve.json 未记录 quonBin' },
    ],
  ])('%s', (_name, answer, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(toCliCommandResult(answer)).toEqual(expected)
  })

  it('has the upgrade advice for a subcommand the program does not know', () => {
    expect(toCliCommandResult(ok(2, '', 'unknown command "skills"'))).toMatchObject({ code: 'command-not-found' })
    expect(cliFailureMessages['command-not-found']).toBe('当前 quon 命令行版本过旧（不认识该子命令），请先升级。')
  })
})

describe('shownOutput', () => {
  it('keeps text, and leaves only a console trace of output that is not text', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(shownOutput('正常输出\n', 'stderr')).toBe('正常输出\n')
    expect(warn).not.toHaveBeenCalled()
    expect(shownOutput('bad \uFFFD byte', 'stderr')).toBe('')
    expect(warn).toHaveBeenLastCalledWith('命令行标准错误不是文本，未显示:', '"bad \uFFFD byte"')
    // Standard output may be a freshly issued key: only its length is traced.
    expect(shownOutput('qk_live_\u0000secret', 'stdout')).toBe('')
    expect(warn).toHaveBeenLastCalledWith('命令行标准输出不是文本，未显示（15 个字符）')
  })
})

describe('stripCliCommandHints', () => {
  it.each([
    ['keeps the sentence before a quoted command', '未配置 LLM。请先运行 `quon config set llm` 后重试', '未配置 LLM。'],
    ['drops an English line naming a command', 'Run quon onboard to finish setup', ''],
    ['keeps lines without advice', '第一行\n第二行', '第一行\n第二行'],
    [
      'cuts at the last full-width mark before the hint',
      '同步失败；平台不可达！稍后运行 quon llm sync 重试',
      '同步失败；平台不可达！',
    ],
    ['drops lines left blank', '保存成功。\nhint: quon skills list\n\n  ', '保存成功。'],
    ['leaves the program name alone when no command word follows', 'quon 服务未启动', 'quon 服务未启动'],
    ['a text made only of advice becomes empty', 'try `quon doctor`\nor quon serve start', ''],
  ])('%s', (_name, text, expected) => {
    expect(stripCliCommandHints(text)).toBe(expected)
  })
})

describe('useCliCommand', () => {
  it('turns a bridge fault into cli-not-found and logs it without the arguments', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const runner = useCliCommand()
    const result = await runner.run(() => Promise.reject(new Error('native bridge unavailable')))
    expect(result).toEqual({ ok: false, code: 'cli-not-found', message: 'native bridge unavailable' })
    expect(runner.running.value).toBe(false)
    expect(runner.result.value).toEqual(result)
    expect(error).toHaveBeenCalledWith('配置命令调用异常（IPC 层）:', expect.any(Error))
  })

  it('is running only while the action runs and reset clears the result', async () => {
    const runner = useCliCommand()
    let release: (value: { status: 'ok'; data: ReturnType<typeof outcome> }) => void = () => {}
    const pending = runner.run(() => new Promise((resolve) => (release = resolve)))
    expect(runner.running.value).toBe(true)
    release({ status: 'ok', data: outcome(0, 'done', '') })
    await pending
    expect(runner.running.value).toBe(false)
    expect(runner.result.value).toMatchObject({ ok: true, stdout: 'done' })
    runner.reset()
    expect(runner.result.value).toBeNull()
  })
})
