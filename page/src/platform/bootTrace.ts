// The page's part of the start-up trace: its boot steps from the first script to the first screen
// with content, written once as one line. The line goes to the console and to the bridge's trace;
// with QUON_PERF_TRACE=1 the program prints it among the native trace's "[QUON_PERF]" lines.

function now(): number {
  return typeof performance === 'undefined' ? 0 : performance.now()
}

const marks: string[] = [`modules=${now().toFixed(1)}`]
let open = true

/** Milliseconds since the page's navigation started, at the time of the mark. */
export function bootMark(label: string): void {
  if (open) marks.push(`${label}=${now().toFixed(1)}`)
}

/** Marks a boot step's start and end; the step itself is handed back untouched. */
export function traceBootStep<T>(label: string, step: Promise<T>): Promise<T> {
  if (!open) return step
  bootMark(`${label}>`)
  step.then(
    () => bootMark(`<${label}`),
    () => bootMark(`<${label}!`),
  )
  return step
}

/** When the document arrived and was parsed, from the browser's own timing. */
function documentMarks(): string[] {
  if (typeof performance === 'undefined' || typeof performance.getEntriesByType !== 'function') return []
  return (performance.getEntriesByType('navigation') as PerformanceNavigationTiming[]).flatMap((entry) => [
    `document=${entry.responseEnd.toFixed(1)}`,
    `dom_interactive=${entry.domInteractive.toFixed(1)}`,
  ])
}

/** The first screen with content is on screen: writes the line and stops recording. */
export function bootDone(screen: string): void {
  if (!open) return
  bootMark(`first_content:${screen}`)
  marks.push(...documentMarks())
  open = false
  const origin = typeof performance === 'undefined' ? 0 : performance.timeOrigin
  const line =
    `[QUON_PERF] page first_content=${screen} wall_ms=${Math.round(origin + now())} ` +
    `origin_wall_ms=${Math.round(origin)} ${marks.join(' ')}`
  console.info(line)
  // The trace is diagnostics only: a bridge that cannot take the line changes nothing.
  if (typeof window !== 'undefined') window.__QUON__?.trace?.(line).catch(() => undefined)
  marks.length = 0
}
