// Bytes the first view needs: the entry document, the main bundle, the component runtime it
// preloads and the style sheet, decoded and brotli-compressed, next to the reference main bundle.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { brotliCompressSync, constants } from 'node:zlib'

const REFERENCE_MAIN_BUNDLE_BYTES = 824_000
const dist = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist')

const html = readFileSync(join(dist, 'index.html'), 'utf8')
const attr = (re) => [...html.matchAll(re)].map((m) => m[1])
const files = [
  ['entry document', '/index.html'],
  ...attr(/<script[^>]*type="module"[^>]*src="([^"]+)"/g).map((p) => ['main bundle', p]),
  ...attr(/<link[^>]*rel="modulepreload"[^>]*href="([^"]+)"/g).map((p) => ['runtime chunk', p]),
  ...attr(/<link[^>]*rel="stylesheet"[^>]*href="([^"]+)"/g).map((p) => ['style sheet', p]),
]

const brotli = (bytes) => brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length

let decoded = 0
let compressed = 0
let mainDecoded = 0
console.log('first view'.padEnd(16), 'file'.padEnd(34), 'decoded'.padStart(10), 'brotli'.padStart(10))
for (const [role, path] of files) {
  const bytes = readFileSync(join(dist, path.replace(/^\//, '')))
  const packed = brotli(bytes)
  decoded += bytes.length
  compressed += packed
  if (role === 'main bundle') mainDecoded += bytes.length
  console.log(role.padEnd(16), path.padEnd(34), String(bytes.length).padStart(10), String(packed).padStart(10))
}
console.log('total'.padEnd(51), String(decoded).padStart(10), String(compressed).padStart(10))
const pct = (n) => `${((100 * n) / REFERENCE_MAIN_BUNDLE_BYTES).toFixed(1)}%`
console.log(
  `main bundle decoded: ${mainDecoded} bytes = ${pct(mainDecoded)} of the reference ${REFERENCE_MAIN_BUNDLE_BYTES}`,
)
console.log(
  `first view decoded:  ${decoded} bytes = ${pct(decoded)} of the reference (target <= 50% once every view has landed)`,
)
