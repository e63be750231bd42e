// Fake release server: a signed release of the command-line program in the layout the install
// command reads (latest.json, latest.json.sig and the program file), plus an update channel of
// the desktop program that answers "no update" unless a test scripts another answer.
import { spawnSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createControlledServer, sendJson } from './controlledServer.mjs'

export const RELEASE_PATH = '/releases/download/quon-cli-latest'
export const DESKTOP_CHANNEL_PATH = '/channels/desktop/latest.json'
// The platform the install command asks the manifest for.
export const PLATFORM_KEY = 'windows-amd64'
const PROGRAM_FILE = 'quon-windows-amd64.exe'

function minisign(args, cwd) {
  const result = spawnSync('minisign', args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })
  if (result.error?.code === 'ENOENT')
    throw new Error('the minisign tool is not installed (scripts/install-deps.sh installs it)')
  if (result.status !== 0) throw new Error(`minisign ${args.join(' ')} failed: ${result.stderr || result.stdout}`)
}

/** A key pair without a password in dir; answers the public key (the Base64 line of the .pub file). */
function makeKeyPair(dir) {
  minisign(['-G', '-W', '-p', join(dir, 'release.pub'), '-s', join(dir, 'release.key')], dir)
  const lines = readFileSync(join(dir, 'release.pub'), 'utf8').split('\n')
  return lines[1].trim()
}

/** The whole text of the prehashed signature minisign makes for the bytes. */
function sign(dir, name, bytes) {
  const file = join(dir, name)
  writeFileSync(file, bytes)
  minisign(
    ['-S', '-s', join(dir, 'release.key'), '-m', file, '-x', `${file}.minisig`, '-t', `quon-cli release ${name}`],
    dir,
  )
  return readFileSync(`${file}.minisig`, 'utf8')
}

/**
 * Serves a release of the program at binaryPath on 127.0.0.1, signed with a key pair made for
 * this start. Resolves to { url, publicKey, version, sha256, desktopUpdateUrl, port, log, close() };
 * `url` is the release base to put in QUON_INSTALL_BASE_URL.
 */
export async function startFakeReleaseServer({ binaryPath, version = '1.4.0', port = 0, notes } = {}) {
  if (!binaryPath) throw new Error('startFakeReleaseServer needs binaryPath, the program file to publish')
  const program = readFileSync(binaryPath)
  const sha256 = createHash('sha256').update(program).digest('hex')
  const keyDir = mkdtempSync(join(tmpdir(), 'quon-release-'))
  let files = new Map()

  async function handle(req, res, { path }) {
    if (req.method !== 'GET' && req.method !== 'HEAD') return sendJson(res, 405, { detail: 'Method Not Allowed' })
    if (path === DESKTOP_CHANNEL_PATH) {
      // The running desktop program is the newest one.
      res.writeHead(204)
      return res.end()
    }
    const file = files.get(path)
    if (!file) return sendJson(res, 404, { detail: 'Not Found' })
    res.writeHead(200, { 'content-type': file.type, 'content-length': file.bytes.length })
    res.end(req.method === 'HEAD' ? undefined : file.bytes)
  }

  const fake = createControlledServer({ name: 'fake-release-server', handle })
  let boundPort
  try {
    const publicKey = makeKeyPair(keyDir)
    boundPort = await fake.listen(port)
    const origin = `http://127.0.0.1:${boundPort}`
    const manifest = {
      version,
      notes: notes ?? `quon ${version}`,
      published_at: '2026-12-16T08:00:00Z',
      platforms: { [PLATFORM_KEY]: { url: `${origin}${RELEASE_PATH}/${PROGRAM_FILE}`, sha256 } },
    }
    const manifestBytes = Buffer.from(JSON.stringify(manifest, null, 2))
    const signature = sign(keyDir, 'latest.json', manifestBytes)
    files = new Map([
      [`${RELEASE_PATH}/latest.json`, { type: 'application/json', bytes: manifestBytes }],
      [`${RELEASE_PATH}/latest.json.sig`, { type: 'text/plain; charset=utf-8', bytes: Buffer.from(signature) }],
      [`${RELEASE_PATH}/${PROGRAM_FILE}`, { type: 'application/octet-stream', bytes: program }],
    ])
    return {
      url: `${origin}${RELEASE_PATH}`,
      port: boundPort,
      publicKey,
      version,
      sha256,
      manifest,
      /** The desktop program's update endpoint (QUON_UPDATER_ENDPOINTS): 204, no update. */
      desktopUpdateUrl: `${origin}${DESKTOP_CHANNEL_PATH}`,
      log: fake.log,
      async close() {
        await fake.close()
        rmSync(keyDir, { recursive: true, force: true })
      },
    }
  } catch (error) {
    if (boundPort !== undefined) await fake.close()
    rmSync(keyDir, { recursive: true, force: true })
    throw error
  }
}
