import { describe, expect, it } from 'vitest'
import { classifyCliOutcome } from '../../src/platform/cliOutcome'

const run = (exitCode: number | null, stderr: string, timedOut = false) => ({ exitCode, stdout: '', stderr, timedOut })

describe('classifyCliOutcome', () => {
  it.each([
    ['success', run(0, 'warning: onboard later'), null],
    ['time-out wins over everything', run(null, 'please run quon onboard', true), 'timeout'],
    ['missing API key', run(1, 'error: 未配置 QUON_API_KEY'), 'not-onboarded'],
    ['onboard hint', run(2, 'run `quon onboard` first'), 'not-onboarded'],
    ['killed without exit code', run(null, 'please onboard'), 'not-onboarded'],
    ['proxy unreachable', run(1, '无法连接 api-proxy: connection refused'), 'network'],
    ['usage text', run(2, 'Usage: quon [OPTIONS] COMMAND'), 'command-not-found'],
    ['no such command', run(2, "Error: No such command 'skills'."), 'command-not-found'],
    ['unknown command', run(2, 'unknown command "cron"'), 'command-not-found'],
    ['invalid choice', run(2, "argument: invalid choice: 'x'"), 'command-not-found'],
    ['unrecognized', run(2, 'UNRECOGNIZED arguments: --json'), 'command-not-found'],
    ['anything else', run(3, 'Traceback (most recent call last)'), 'unknown'],
    ['cancelled run', run(null, ''), 'unknown'],
  ])('%s', (_name, outcome, expected) => {
    expect(classifyCliOutcome(outcome)).toBe(expected)
  })
})
