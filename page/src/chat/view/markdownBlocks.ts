// A streamed reply is drawn block by block: only the block still growing is rendered again, so a
// long answer does not re-render from the top for every piece of text.

const FENCE = /^ {0,3}(`{3,}|~{3,})/

/**
 * Splits Markdown at blank lines that end a block: not inside a fenced code block, and not before
 * an indented line (which continues a list item or a code block).
 */
export function splitBlocks(source: string): string[] {
  const lines = source.split('\n')
  const blocks: string[] = []
  let current: string[] = []
  let fence: string | null = null
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i]!
    const marker = FENCE.exec(line)?.[1]
    if (fence === null && marker) fence = marker
    else if (fence !== null && marker && marker[0] === fence[0] && marker.length >= fence.length) fence = null
    const next = lines[i + 1]
    const ends = fence === null && line.trim() === '' && next !== undefined && next !== '' && !/^\s/.test(next)
    if (ends) {
      if (current.length > 0) blocks.push(current.join('\n'))
      current = []
    } else {
      current.push(line)
    }
  }
  if (current.length > 0) blocks.push(current.join('\n'))
  return blocks
}
