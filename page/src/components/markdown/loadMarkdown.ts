// The renderer is loaded on first use, so views that never show Markdown do not carry it.
type Engine = typeof import('./markdownEngine')

let engine: Promise<Engine> | null = null

export function loadMarkdown(): Promise<Engine> {
  engine ??= import('./markdownEngine').catch((error: unknown) => {
    // A failed load is tried again by the next caller.
    engine = null
    throw error
  })
  return engine
}
