// Bytes the first view needs: the entry document, the main bundle, the component runtime it
// preloads and the style sheet, decoded and brotli-compressed, next to the reference main bundle.
// A returning user whose first view is the leads list also loads that view's chunk and the chunks
// and style sheets it imports, which the main bundle names beside its dynamic import.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { brotliCompressSync, constants } from 'node:zlib'

const REFERENCE_MAIN_BUNDLE_BYTES = 824_000
const TARGET_PERCENT = 50
const LEADS_VIEW_CHUNK = /^LeadsView-[\w-]+\.js$/
const dist = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist')

const html = readFileSync(join(dist, 'index.html'), 'utf8')
const attr = (re) => [...html.matchAll(re)].map((m) => m[1])
const mainBundles = attr(/<script[^>]*type="module"[^>]*src="([^"]+)"/g)
const firstView = [
  ['entry document', '/index.html'],
  ...mainBundles.map((p) => ['main bundle', p]),
  ...attr(/<link[^>]*rel="modulepreload"[^>]*href="([^"]+)"/g).map((p) => ['runtime chunk', p]),
  ...attr(/<link[^>]*rel="stylesheet"[^>]*href="([^"]+)"/g).map((p) => ['style sheet', p]),
]

/**
 * The files a dynamic import of `chunk` loads, from the main bundle: `import(`./X.js`)` is followed by
 * `__vite__mapDeps([i, …])`, indices into the bundle's list of asset paths.
 */
function dynamicImportFiles(bundle, chunk) {
  const text = readFileSync(join(dist, bundle.replace(/^\//, '')), 'utf8')
  const list = /m\.f=\[([^\]]*)\]/.exec(text)
  if (!list) return []
  const paths = JSON.parse(`[${list[1]}]`)
  for (const call of text.matchAll(
    /import\(\s*[`'"]\.\/([^`'"]+)[`'"]\s*\)\s*,\s*__vite__mapDeps\(\[([\d,\s]*)\]\)/g,
  )) {
    if (!chunk.test(call[1])) continue
    return call[2]
      .split(',')
      .filter((i) => i.trim() !== '')
      .map((i) => `/${paths[Number(i)]}`)
  }
  return []
}

const brotli = (bytes) => brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length
const pct = (n) => `${((100 * n) / REFERENCE_MAIN_BUNDLE_BYTES).toFixed(1)}%`

/** Prints the files and their sum; answers the decoded total. */
function measure(files) {
  let decoded = 0
  let compressed = 0
  for (const [role, path] of files) {
    const bytes = readFileSync(join(dist, path.replace(/^\//, '')))
    const packed = brotli(bytes)
    decoded += bytes.length
    compressed += packed
    console.log(role.padEnd(16), path.padEnd(40), String(bytes.length).padStart(10), String(packed).padStart(10))
  }
  console.log('total'.padEnd(57), String(decoded).padStart(10), String(compressed).padStart(10))
  return decoded
}

console.log('first view'.padEnd(16), 'file'.padEnd(40), 'decoded'.padStart(10), 'brotli'.padStart(10))
const firstDecoded = measure(firstView)
const mainDecoded = mainBundles.reduce((sum, p) => sum + readFileSync(join(dist, p.replace(/^\//, ''))).length, 0)

const loaded = new Set(firstView.map(([, path]) => path))
const leadsFiles = mainBundles
  .flatMap((bundle) => dynamicImportFiles(bundle, LEADS_VIEW_CHUNK))
  .filter((path) => !loaded.has(path))
console.log()
console.log('leads list'.padEnd(16), 'file'.padEnd(40), 'decoded'.padStart(10), 'brotli'.padStart(10))
const leadsDecoded = leadsFiles.length
  ? measure(leadsFiles.map((path) => [path.endsWith('.css') ? 'style sheet' : 'view chunk', path]))
  : 0
if (!leadsFiles.length) console.log('(no chunk of the leads view found in the main bundle)')

console.log()
console.log(
  `main bundle decoded: ${mainDecoded} bytes = ${pct(mainDecoded)} of the reference ${REFERENCE_MAIN_BUNDLE_BYTES}`,
)
console.log(
  `first view decoded:  ${firstDecoded} bytes = ${pct(firstDecoded)} of the reference (target <= ${TARGET_PERCENT}% once every view has landed)`,
)
console.log(
  `returning to the leads list: ${firstDecoded + leadsDecoded} bytes = ${pct(firstDecoded + leadsDecoded)} of the reference (the first view and ${leadsFiles.length} files of the leads view; target <= ${TARGET_PERCENT}%)`,
)
