// The page's command bindings against the native router's table, so neither side can rename a
// command or an argument key alone. The router's table comes from `quon-ipc --commands`; `make test`
// runs this after the native build with QUON_IPC naming that program.
import { execFileSync } from 'node:child_process'
import { afterEach, describe, expect, it } from 'vitest'
import { nativeCommands } from '../../src/platform/nativeCommands'
import { installFakeBridge, removeFakeBridge } from '../fakeBridge'

type Table = Record<string, string[]>

const ipc = process.env.QUON_IPC

function nativeTable(program: string): Table {
  const rows = JSON.parse(execFileSync(program, ['--commands'], { encoding: 'utf8' })) as {
    name: string
    keys: string[]
  }[]
  return Object.fromEntries(rows.map((row) => [row.name, [...row.keys].sort()]))
}

/** What each binding sends, found by calling it once against a bridge that only records. */
async function pageTable(): Promise<Table> {
  const fake = installFakeBridge()
  const table: Table = {}
  for (const [binding, call] of Object.entries(nativeCommands) as [
    string,
    (...args: unknown[]) => Promise<unknown>,
  ][]) {
    const before = fake.calls.length
    await call(...Array<unknown>(call.length).fill(null)).catch(() => undefined)
    const sent = fake.calls.slice(before)
    expect(sent, `${binding} sends one command`).toHaveLength(1)
    table[sent[0]!.command] = Object.keys(sent[0]!.args).sort()
  }
  return table
}

afterEach(removeFakeBridge)

describe.skipIf(!ipc)('the page bindings and the native router', () => {
  it('name the same commands with the same argument keys', async () => {
    const page = await pageTable()
    const native = nativeTable(ipc!)
    expect(Object.keys(page).sort()).toEqual(Object.keys(native).sort())
    expect(page).toEqual(native)
  })
})
