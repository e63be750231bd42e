// The fake command-line program takes exactly the argument lists of its contract and refuses the
// rest as the program does; it keeps secrets out of its log; and it acts out the faults a test asks for.
import { describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { readFakeCliRuns, writeFakeCliScenario } from '../src/index.mjs'
import { fakeCli, nativeMissing, tempDir } from './support.mjs'

/** A folder with a scenario (settings on, first-run keys on) and a runner of the fake in it. */
function fakeProgram(rules = []) {
  const root = tempDir('quon-cli-contract-')
  const cli = writeFakeCliScenario(join(root, 'fake-cli'), {
    rules,
    settings: {},
    serve: { token: 't', korvelPort: 39119, dataPort: 39719 },
    upgrade: { availableVersion: '1.4.0' },
  })
  const env = { PATH: '/usr/bin:/bin', HOME: join(root, 'home'), QUON_HOME: join(root, 'home', '.quon'), ...cli.env }
  const run = (args) =>
    new Promise((resolve) => {
      execFile(fakeCli, args, { env, encoding: 'buffer' }, (error, stdout, stderr) => {
        resolve({ code: error ? (error.code ?? null) : 0, signal: error?.signal ?? null, stdout, stderr })
      })
    })
  const lastRun = () => readFakeCliRuns(cli.logPath).at(-1)
  return { root, env, cli, run, lastRun }
}

const REV = ['--expected-revision', '3']

// One list per row of the contract, as the desktop program builds it.
const TAKEN = [
  ['mail', 'profile-adaptation', 'show', '--json'],
  ['mail', 'profile-adaptation', 'generate', '--all', '--field', 'a', '--field', 'a', '--json'],
  ['mail', 'profile-adaptation', 'generate', '--json'],
  ['mail', 'profile-adaptation', 'set', '--field', 'f', ...REV, '--text', '', '--json'],
  ['mail', 'profile-adaptation', 'confirm', '--field', 'f', '--expected-revision', '0', '--json'],
  ['mail', 'profile-adaptation', 'discard', '--field', '', '--expected-revision', '4294967295', '--json'],
  ['mail', 'profile-adaptation', 'restore', '--field', 'f', '--snapshot-json', '{}', ...REV, '--json'],
  ['account', 'key', 'rotate'],
  ['cron', 'list', '--json'],
  ['cron', 'set', ''],
  ['cron', 'set', 'daily digest', '--schedule', '', '--deliver', 'mail', '--disabled'],
  ['mail', 'settings', 'show', '--json'],
  ['mail', 'settings', 'set', '--sender-address', '', '--json'],
  ['mail', 'template', 'list', '--json'],
  ['mail', 'template', 'show', 'first touch', '--json'],
  ['mail', 'template', 'set', 't', '--data', '{"body":"b","subject":"s"}', '--override', '--json'],
  ['mail', 'template', 'delete', 't', '--json'],
  ['mail', 'template', 'reset', '', '--json'],
  ['mail', 'template', 'preview', 't', '--product', '', '--json'],
  ['mail', 'template', 'variables', '--json'],
  ['skills', 'list', '--json'],
  ['skills', 'enable', 'x'],
  ['skills', 'disable', 'x'],
  ['profile', 'use', 'sales-east', '--force'],
  ['llm', 'sync'],
  ['llm', 'status', '--json'],
  [
    'config',
    'set',
    'llm',
    '--provider',
    'p',
    '--plan',
    '',
    '--model',
    'm',
    '--key',
    '',
    '--quon-entry-url',
    '',
    '--json',
  ],
  ['config', 'llm-options', '--provider', '', '--plan', 'pro', '--json'],
  ['config', 'customer-types', '--json'],
  ['config', 'regions', '--json'],
  ['config', 'get', 'business', '--json'],
  ['config', 'get', 'business-legacy', '--json'],
  ['config', 'set', 'business', '--data', '{}'],
  ['upgrade', '--check', '--json', '--desktop-version', '0.6.0', '--min-client-version', '0.5.0'],
  ['upgrade', '--all'],
  ['serve', 'start', '--lan', '--port', '9719'],
  ['serve', 'start'],
  ['serve', 'uninstall', '--all'],
]

// Lists the program refuses, with the word its refusal names.
const REFUSED = [
  [['skills', 'list'], '--json'],
  [['skills', 'enable', 'x', '--json'], '--json'],
  [['account', 'key', 'rotate', '--json'], '--json'],
  [['llm', 'sync', '--json'], '--json'],
  [['config', 'set', 'business', '--data', '{}', '--json'], '--json'],
  [['cron', 'list', '--json', '--json'], 'twice'],
  [['cron', 'set'], 'JOB'],
  [['cron', 'set', 'a', 'b'], 'b'],
  [['cron', 'set', 'a', '--enabled', '--disabled'], '--disabled'],
  [['cron', 'set', 'a', '--schedule'], 'expected one argument'],
  [['mail', 'template', 'show', '--json'], 'NAME'],
  [['mail', 'template', 'list', '--override', '--json'], '--override'],
  [['mail', 'template', 'set', 't', '--json'], '--data'],
  [['mail', 'template', 'preview', 't', '--force', '--json'], '--force'],
  [['mail', 'settings', 'set', '--json'], '--sender-address'],
  [['mail', 'profile-adaptation', 'set', '--field', 'f', ...REV, '--json'], '--text'],
  [['mail', 'profile-adaptation', 'confirm', '--field', 'f', '--expected-revision', '-1', '--json'], 'revision'],
  [['mail', 'profile-adaptation', 'confirm', '--field', 'f', '--expected-revision', '007', '--json'], 'revision'],
  [
    ['mail', 'profile-adaptation', 'discard', '--field', 'f', '--expected-revision', '4294967296', '--json'],
    'revision',
  ],
  [['mail', 'profile-adaptation', 'confirm', '--field', 'f', ...REV, '--text', 'x', '--json'], '--text'],
  [['mail', 'profile-adaptation', 'show', '--all', '--json'], '--all'],
  [['mail', 'profile-adaptation', 'generate', '--field', 'a', '--field'], 'expected one argument'],
  [['profile', 'use'], 'NAME'],
  [['profile', 'use', 'a', '--json'], '--json'],
  [['config', 'set', 'llm', '--provider', 'p', '--plan', 'x', '--model', 'm', '--json'], '--key'],
  [['config', 'llm-options', '--model', 'm', '--json'], '--model'],
  [['config', 'get', 'business'], '--json'],
  [['config', 'get', 'profile', '--json'], 'unknown command'],
  [['upgrade', '--check', '--desktop-version', '0.6.0'], '--json'],
  [['upgrade', '--check', '--json'], '--desktop-version'],
  [['upgrade', '--all', '--json'], '--json'],
  [['upgrade'], 'unknown command'],
  [['serve', 'start', '--lan'], '--port'],
  [['serve', 'start', '--port', 'x'], 'port'],
  [['serve', 'uninstall'], '--all'],
  [['llm', 'status', '--verbose', '--json'], '--verbose'],
  [['quon', 'skills', 'list'], 'unknown command'],
  [[], 'unknown command'],
]

describe('the fake command-line program contract', { skip: nativeMissing }, () => {
  it('takes every list of its contract', async () => {
    const fake = fakeProgram()
    for (const args of TAKEN) {
      const outcome = await fake.run(args)
      assert.equal(fake.lastRun().refused, undefined, `${JSON.stringify(args)}: ${outcome.stderr}`)
    }
  })

  it('refuses every other list as the program does: exit 2 and the error envelope, whatever a rule says', async () => {
    const fake = fakeProgram([{ prefix: ['skills'], stdout: '{"skills":[]}' }])
    for (const [args, word] of REFUSED) {
      const outcome = await fake.run(args)
      const what = JSON.stringify(args)
      assert.equal(outcome.code, 2, what)
      assert.equal(outcome.stdout.length, 0, what)
      const envelope = JSON.parse(outcome.stderr.toString('utf8'))
      assert.deepEqual([envelope.error_code, envelope.error_source], ['invalid_arguments', 'cli'], what)
      assert.ok(envelope.message.includes(word), `${what}: ${envelope.message}`)
      assert.equal(fake.lastRun().refused, envelope.message, what)
    }
  })

  it('answers words outside its commands only when a test scripted them', async () => {
    const fake = fakeProgram([{ args: ['x'], stdout: 'scripted', exitCode: 3 }])
    const scripted = await fake.run(['x'])
    assert.deepEqual([scripted.code, scripted.stdout.toString()], [3, 'scripted'])
    assert.equal(fake.lastRun().refused, undefined)
    assert.equal((await fake.run(['y'])).code, 2)
  })

  it('never writes the key to its log; the key is kept where the program keeps it', async () => {
    const fake = fakeProgram()
    const key = 'sk-live-secret-0123456789'
    const args = [
      'config',
      'set',
      'llm',
      '--provider',
      'kimi',
      '--plan',
      'payg',
      '--model',
      'kimi-k2',
      '--key',
      key,
      '--json',
    ]
    assert.equal((await fake.run(args)).code, 0)
    assert.doesNotMatch(readFileSync(fake.cli.logPath, 'utf8'), /secret-0123456789/)
    assert.deepEqual(fake.lastRun().args, [...args.slice(0, 10), '[REDACTED]', '--json'])
    const state = JSON.parse(readFileSync(join(fake.env.QUON_HOME, 'fake-settings-state.json'), 'utf8'))
    assert.equal(state.llm.local.api_key, key)
  })
})

/** Runs the fake until it ends, or until `stopWhen(output)` holds (looked at as output arrives and every 20 ms), then ends it. */
function runUntil(fake, args, stopWhen) {
  return new Promise((resolve) => {
    const child = spawn(fakeCli, args, { env: fake.env })
    let stdout = Buffer.alloc(0)
    let total = 0
    let stderr = ''
    let stopped = false
    const look = () => {
      if (!stopped && stopWhen?.({ stdout, stderr, total })) {
        stopped = true
        child.kill('SIGTERM')
      }
    }
    const poll = setInterval(look, 20)
    child.stdout.on('data', (chunk) => {
      total += chunk.length
      if (stdout.length < 1 << 20) stdout = Buffer.concat([stdout, chunk])
      look()
    })
    child.stderr.on('data', (chunk) => {
      stderr += chunk
      look()
    })
    child.on('close', (code, signal) => {
      clearInterval(poll)
      resolve({ code, signal, stdout, stderr, stopped })
    })
  })
}

describe('the fake command-line program faults', { skip: nativeMissing }, () => {
  const LIST = ['skills', 'list', '--json']
  const fault = (name) => [{ prefix: ['skills', 'list'], fault: name }]

  it('writes partial JSON, garbage, or its answer cut short by a kill', async () => {
    const whole = (await fakeProgram().run(LIST)).stdout.toString()
    const cases = [
      ['partial', (o) => o.code === 0 && o.stdout.length > 0 && whole.startsWith(o.stdout.toString())],
      ['garbage', (o) => o.code === 0 && o.stdout.includes(0) && o.stdout.includes(0xff)],
      ['kill', (o) => o.signal === 'SIGKILL' && whole.startsWith(o.stdout.toString()) && /working/.test(o.stderr)],
    ]
    for (const [name, holds] of cases) {
      const outcome = await runUntil(fakeProgram(fault(name)), LIST)
      assert.ok(holds(outcome), `${name}: ${JSON.stringify({ ...outcome, stdout: outcome.stdout.toString() })}`)
      assert.throws(() => JSON.parse(outcome.stdout.toString()), `${name} leaves no whole answer`)
    }
  })

  it('hangs until it is ended, or writes without end, having logged its run', async () => {
    const hanging = fakeProgram(fault('hang'))
    const hung = await runUntil(hanging, LIST, ({ stderr }) => /working/.test(stderr) && hanging.lastRun())
    assert.deepEqual([hung.stopped, hung.signal], [true, 'SIGTERM'])
    const endless = await runUntil(fakeProgram(fault('endless')), LIST, ({ total }) => total > 4 << 20)
    assert.equal(endless.stopped, true)
    assert.ok(endless.stdout.toString().startsWith('{'))
  })
})
