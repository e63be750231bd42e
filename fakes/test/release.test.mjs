// The fake release server, and the real install command (build/tools/quon-ipc) installing from it.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { startFakeReleaseServer } from '../src/index.mjs'
import { fakeCli, nativeMissing, newMachine, tempDir } from './support.mjs'

const download = async (url) => Buffer.from(await (await fetch(url)).arrayBuffer())
const addRoute = (server, route) =>
  fetch(`http://127.0.0.1:${server.port}/__fake/routes`, { method: 'POST', body: JSON.stringify(route) })

describe('fake release server', () => {
  let server
  let program
  let programPath
  before(async () => {
    programPath = join(tempDir('quon-release-test-'), 'program')
    program = Buffer.from('#!/bin/sh\necho release\n')
    writeFileSync(programPath, program)
    server = await startFakeReleaseServer({ binaryPath: programPath, version: '2.0.1' })
  })
  after(() => server?.close())

  it('publishes the program under a manifest that minisign verifies with the key it reports', async () => {
    assert.match(server.url, /^http:\/\/127\.0\.0\.1:\d+\/releases\/download\/quon-cli-latest$/)
    assert.match(server.publicKey, /^[A-Za-z0-9+/]{56}$/)
    const manifestBytes = await download(`${server.url}/latest.json`)
    const manifest = JSON.parse(manifestBytes)
    assert.equal(manifest.version, '2.0.1')
    const entry = manifest.platforms['windows-amd64']
    assert.ok(entry.url.startsWith('http://127.0.0.1:'), entry.url)
    const served = await download(entry.url)
    assert.deepEqual(served, program)
    assert.equal(entry.sha256, createHash('sha256').update(program).digest('hex'))

    const dir = tempDir('quon-release-verify-')
    writeFileSync(join(dir, 'latest.json'), manifestBytes)
    writeFileSync(join(dir, 'latest.json.sig'), await download(`${server.url}/latest.json.sig`))
    const verify = (manifestFile) =>
      spawnSync('minisign', ['-V', '-P', server.publicKey, '-m', manifestFile, '-x', join(dir, 'latest.json.sig')], {
        encoding: 'utf8',
      })
    const verified = verify(join(dir, 'latest.json'))
    assert.equal(verified.status, 0, verified.stderr)
    // The signature covers the manifest's bytes: one changed byte fails.
    writeFileSync(join(dir, 'altered.json'), Buffer.from(manifestBytes.toString().replace('2.0.1', '2.0.2')))
    assert.notEqual(verify(join(dir, 'altered.json')).status, 0)
  })

  it('signs every start with a key pair of its own', async () => {
    const other = await startFakeReleaseServer({ binaryPath: programPath })
    try {
      assert.notEqual(other.publicKey, server.publicKey)
      assert.notEqual(other.url, server.url)
    } finally {
      await other.close()
    }
  })

  it('answers the desktop update channel with no update, unknown files with 404, and logs requests', async () => {
    const channel = await fetch(server.desktopUpdateUrl)
    assert.equal(channel.status, 204)
    assert.equal((await fetch(`${server.url}/latest.json.minisig`)).status, 404)
    assert.ok(server.log.some((entry) => entry.path === '/channels/desktop/latest.json'))
    // Scripted answers take over, as on the other fakes: here a release that vanished once.
    await addRoute(server, { path: '/releases/download/quon-cli-latest/latest.json', status: 404, times: 1 })
    assert.equal((await fetch(`${server.url}/latest.json`)).status, 404)
    assert.equal((await fetch(`${server.url}/latest.json`)).status, 200)
  })
})

describe('the real install command against the fake release server', { skip: nativeMissing }, () => {
  let server
  before(async () => {
    server = await startFakeReleaseServer({ binaryPath: fakeCli, version: '1.4.0' })
  })
  after(() => server?.close())

  it('installs the published program into an empty home', async () => {
    const machine = newMachine(server)
    const installed = await machine.run('spawn_quon_install_cli')
    assert.ok(installed.ok, JSON.stringify(installed.value))
    const exe = join(machine.quonHome, 'bin', 'quon.exe')
    assert.deepEqual(installed.value, { path: exe, version: '1.4.0', cleanedPartials: 0 })
    assert.deepEqual(readFileSync(exe), readFileSync(fakeCli))
    assert.deepEqual(
      server.log.filter((entry) => entry.path.startsWith('/releases/')).map((entry) => entry.path.split('/').pop()),
      ['latest.json', 'latest.json.sig', 'quon-windows-amd64.exe'],
    )
  })

  it('is refused when the manifest was altered after signing', async () => {
    const manifest = JSON.parse(await download(`${server.url}/latest.json`))
    manifest.version = '1.4.1'
    await addRoute(server, { path: '/releases/download/quon-cli-latest/latest.json', body: manifest, times: 1 })
    const machine = newMachine(server)
    const refused = await machine.run('spawn_quon_install_cli')
    assert.equal(refused.ok, false)
    assert.equal(refused.value.code, 'signature-failed')
  })
})
