import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, rejectWith, removeFakeBridge, type FakeBridge } from '../fakeBridge'

let useCliForm: typeof import('../../src/shared/cliForm').useCliForm
let fake: FakeBridge

beforeEach(async () => {
  vi.resetModules()
  fake = installFakeBridge()
  useCliForm = (await import('../../src/shared/cliForm')).useCliForm
})
afterEach(removeFakeBridge)

describe('useCliForm', () => {
  it.each([
    [{ found: true, path: 'C:/q/bin/quon.exe', form: 'controller' }, 'controller', false, false],
    [{ found: false, path: null, form: 'controller' }, 'controller', true, false],
    [{ found: false, path: null, form: 'desktop' }, 'desktop', false, true],
  ])('reads %o', async (info, form, degraded, desktopOnly) => {
    fake.on('spawn_quon_cli_form', () => info)
    const store = useCliForm()
    await store.ensure()
    expect(store.form.value).toBe(form)
    expect(store.cliPath.value).toBe(info.path)
    expect(store.found.value).toBe(info.found)
    expect(store.controllerDegraded.value).toBe(degraded)
    expect(store.isDesktopOnly.value).toBe(desktopOnly)
  })

  it('treats a failed query as a controller with nothing missing', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    fake.on('spawn_quon_cli_form', () => rejectWith('Command spawn_quon_cli_form not found'))
    const store = useCliForm()
    await store.ensure()
    expect([store.form.value, store.found.value, store.controllerDegraded.value, store.isDesktopOnly.value]).toEqual([
      'controller',
      false,
      false,
      false,
    ])
  })

  it('sends one command for two calls in the same moment, and another after it finished', async () => {
    fake.on('spawn_quon_cli_form', () => ({ found: true, path: '/q', form: 'controller' }))
    const store = useCliForm()
    await Promise.all([store.ensure(), useCliForm().ensure()])
    expect(fake.callsOf('spawn_quon_cli_form')).toHaveLength(1)
    await store.ensure()
    expect(fake.callsOf('spawn_quon_cli_form')).toHaveLength(2)
  })
})
