// Running a check or a mining again over an existing result: while the run is being started the
// result stays in view and the button says it is starting; the section never claims there is no
// result yet, nor tells the drawer so.
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import LeadEnrichSection from '../../src/mining/LeadEnrichSection.vue'
import LeadProfilingSection from '../../src/checks/LeadProfilingSection.vue'
import { clearInflightTasks } from '../../src/shared/inflightTasks'
import { defaultConfig, installFakeBridge, removeFakeBridge } from '../fakeBridge'
import { reportRow } from '../reportFixture'
import { contactFields as fields } from './contactFieldsFixture'

const SECTIONS = [
  {
    name: 'background check',
    component: LeadProfilingSection,
    state: { company_id: 'c1', report_row: reportRow(), inflight: null },
    rerun: '重新调查',
    result: '中低风险',
    shown: 'report',
    none: '尚无背调报告',
  },
  {
    name: 'contact mining',
    component: LeadEnrichSection,
    state: { company_id: 'c1', contact_fields: fields, inflight: null },
    rerun: '重新挖掘',
    result: 'buyer@hanoitools.vn',
    shown: 'mined',
    none: '尚未挖掘联系人',
  },
]

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
  clearInflightTasks()
})

describe('running again over a result', () => {
  it.each(SECTIONS)('keeps the $name in view while the run starts', async (section) => {
    const fake = installFakeBridge({ load_config: () => defaultConfig })
    fake.on('get_data_service_raw', () => JSON.stringify(section.state))
    // The service takes its time to answer the run.
    fake.on('post_data_service', () => new Promise(() => {}))
    wrapper = mount(section.component, {
      props: { companyId: 'c1', companyName: 'Hanoi Tools JSC' },
      attachTo: document.body,
    })
    await flushPromises()
    const button = (text: string) => wrapper!.findAll('button').find((b) => b.text() === text)!
    await button(section.rerun).trigger('click')
    await button('确认').trigger('click')
    await flushPromises()
    expect(fake.callsOf('post_data_service')).toHaveLength(1)
    expect(wrapper.text()).toContain(section.result)
    expect(wrapper.text()).not.toContain(section.none)
    expect(button('发起中…').attributes('disabled')).toBeDefined()
    // The drawer reads the same: no "邮箱未挖" hint for a lead whose contacts are in view.
    expect((wrapper.vm as unknown as { phase: { kind: string } }).phase.kind).toBe(section.shown)
  })
})
