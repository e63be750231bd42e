// The program's processes as the benchmarks measure them. Only what any process may read is used
// (stat and status): the program is not dumpable, so its other entries under /proc are closed to
// other programs of its user.
import { readFileSync, readdirSync } from 'node:fs'

/** A file's text, or '' when it cannot be read (the process ended while we looked). */
export const readText = (file) => {
  try {
    return readFileSync(file, 'utf8')
  } catch {
    return ''
  }
}

/** Every process: pid → {parent, name} (the command name the kernel keeps, at most 15 characters). */
export function processTable() {
  const table = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    const stat = readText(`/proc/${entry}/stat`)
    const close = stat.lastIndexOf(')')
    if (close < 0) continue
    table.set(Number(entry), {
      name: stat.slice(stat.indexOf('(') + 1, close),
      parent: Number(stat.slice(close + 2).split(' ')[1]),
    })
  }
  return table
}

/** A process and every process below it. */
export function processTree(root, table = processTable()) {
  const children = new Map()
  for (const [pid, { parent }] of table) {
    if (!children.has(parent)) children.set(parent, [])
    children.get(parent).push(pid)
  }
  const tree = []
  const pending = [root]
  while (pending.length) {
    const pid = pending.pop()
    tree.push(pid)
    pending.push(...(children.get(pid) ?? []))
  }
  return tree
}

/** The processes below this one (the driver, the program it started, the engine's) whose name starts so. */
export function descendantsNamed(prefix, table = processTable()) {
  return processTree(process.pid, table).filter((pid) => pid !== process.pid && table.get(pid)?.name.startsWith(prefix))
}

/** The program this process's driver started (one at a time per benchmark). */
export function programPid() {
  const [pid] = descendantsNamed('quon-desktop')
  if (pid === undefined) throw new Error('no running quon-desktop below this process')
  return pid
}

/** Resident KiB of one process; 0 once it is gone. */
export const residentKib = (pid) => Number(/^VmRSS:\s+(\d+)/m.exec(readText(`/proc/${pid}/status`))?.[1] ?? 0)
