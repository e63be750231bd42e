import { readFileSync } from 'node:fs'
import { dirname, isAbsolute, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))

/** A scenario by name (fakes/scenarios/NAME.json) or by path. */
export function loadScenario(nameOrPath = 'default') {
  const path = nameOrPath.endsWith('.json')
    ? isAbsolute(nameOrPath)
      ? nameOrPath
      : join(process.cwd(), nameOrPath)
    : join(here, '..', 'scenarios', `${nameOrPath}.json`)
  return JSON.parse(readFileSync(path, 'utf8'))
}
