import { effectScope, type EffectScope } from 'vue'

// Page-wide stores live in one detached scope so they outlive every component that first used them.
let scope: EffectScope | null = null

export function defineSharedStore<T>(create: () => T): () => T {
  let instance: T | undefined
  let created = false
  return () => {
    if (!created) {
      scope ??= effectScope(true)
      instance = scope.run(create) as T
      created = true
    }
    return instance as T
  }
}
